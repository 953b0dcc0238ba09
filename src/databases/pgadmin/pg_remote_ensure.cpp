#include "databases/pgadmin/pg_remote_ensure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log.hpp"
#include "core/nft/nft_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/last_line.hpp"
#include "databases/pgadmin/pg_remote_access.hpp"

namespace tamrel::databases {

namespace {

// One call at a time, so two calls for one address cannot both find it missing and both
// append it.
std::mutex& remoteAccessLock() {
    static std::mutex lock;
    return lock;
}

// Appends the address's line to pg_hba.conf, which must exist already.
Result<void> appendHBALine(const std::string& hbaPath, std::string_view address,
                           std::string& failureMessage) {
    fs::UniqueFd file(::open(hbaPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file) {
        failureMessage = "pg_hba.conf nicht schreibbar";
        return std::unexpected(fs::sysError("open", hbaPath, errno));
    }
    failureMessage = "pg_hba.conf konnte nicht ergänzt werden";
    if (auto written = fs::writeAll(file.get(), "\n" + pgRemoteHBALine(address) + "\n", hbaPath);
        !written) {
        return written;
    }
    if (::close(file.release()) != 0) return std::unexpected(fs::sysError("close", hbaPath, errno));
    return {};
}

// Adds the accept rule for the address unless input of table inet filter has it already. The
// request goes on whatever happens here: a failure is only logged.
void ensureFirewallRule(std::string_view address) {
    exec::CheckedRun listed = nft::listChain({"input"}, false);
    if (listed.ok() && pgRemoteRuleListed(listed.result.out, address)) return;
    exec::CheckedRun added = nft::addRule(
        {.chain = {"input"},
         .words = {"ip", "saddr", std::string(address), "tcp", "dport", "5432", "accept"},
         .comment = pgRemoteRuleComment});
    if (!added.ok()) {
        logWarn("pg remote: nft add rule failed",
                {{"error", *added.failure}, {"stderr", std::string(added.said())}});
    }
}

PgRemoteAccessOutcome refused(int status, const Error& error, std::string message) {
    return {.status = status, .error = error.text(), .message = std::move(message)};
}

}  // namespace

PgRemoteAccessOutcome ensurePgRemoteAccess(const PgRemoteAccessRequest& request, std::stop_token) {
    const std::string& address = request.address;
    std::lock_guard serialized(remoteAccessLock());
    auto confDir = pgMainConfDir(request.confRoot);
    if (!confDir) return refused(422, confDir.error(), "PostgreSQL-Cluster nicht gefunden");

    const std::string dropIn = fmt::format("{}/{}", *confDir, pgListenDropInName);
    std::error_code ec;
    const bool newDropIn = !std::filesystem::exists(std::filesystem::symlink_status(dropIn, ec));
    if (newDropIn) {
        std::filesystem::create_directories(std::filesystem::path(dropIn).parent_path(), ec);
        if (auto written = fs::writeFileAtomic(dropIn, pgListenDropIn, 0644); !written) {
            return refused(500, written.error(), "listen_addresses konnte nicht gesetzt werden");
        }
    }
    auto failed = [&](const Error& error, std::string message) {
        if (newDropIn) std::filesystem::remove(dropIn, ec);
        return refused(500, error, std::move(message));
    };

    const std::string hbaPath = *confDir + "/pg_hba.conf";
    auto hba = fs::readFile(hbaPath);
    if (!hba) return failed(hba.error(), "pg_hba.conf nicht lesbar");
    if (!pgHBAHasAddress(*hba, address)) {
        std::string failureMessage;
        if (auto appended = appendHBALine(hbaPath, address, failureMessage); !appended) {
            return failed(appended.error(), failureMessage);
        }
    }

    ensureFirewallRule(address);

    const std::string action = newDropIn ? "restart" : "reload";
    exec::CheckedRun service =
        newDropIn ? systemd::restart("postgresql") : systemd::reload("postgresql");
    if (!service.ok()) {
        return failed(Error(fmt::format("{}: {}", service.failure->text(),
                                        text::lastLine(service.result.out))),
                      fmt::format("PostgreSQL {} fehlgeschlagen", action));
    }
    logInfo("pg remote access ensured", {{"panel_ip", address}, {"action", action}});
    return PgRemoteAccessOutcome{.restarted = newDropIn};
}

}  // namespace tamrel::databases

/*
 * Opens the main PostgreSQL cluster to one address, and can be called again for the same address
 * without adding its entries twice. The two configuration files are changed through one file set,
 * so that a later failing step can put both back, and the service is then restarted or reloaded to
 * take them up. The firewall rule is added between writing and applying and does not decide the
 * outcome.
 */
#include "databases/pgadmin/pg_remote_ensure.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/nft/nft_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/last_line.hpp"
#include "core/txn/file_set_change.hpp"
#include "databases/pgadmin/pg_remote_access.hpp"

namespace tamrel::databases {

namespace {

// Relative to the configuration directory, as is every name given to the file set.
const std::string hbaName = "pg_hba.conf";

// One call at a time, so two calls for one address cannot both find it missing and both
// append it.
std::mutex& remoteAccessLock() {
    static std::mutex lock;
    return lock;
}

// Adds the accept rule for the address unless input of table inet filter has it already. The
// request goes on whatever happens here: a failure is only logged.
void ensureFirewallRule(std::string_view address) {
    exec::CheckedRun listed = nft::listChain({"input"}, false);
    // A listing that failed counts as not showing the rule, so the rule is added then too.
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

    FileSetChange files(*confDir);
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling link counts as an existing
    // drop-in and is left alone. The error code keeps a failing lookup from throwing.
    const bool newDropIn = !std::filesystem::exists(
        std::filesystem::symlink_status(fmt::format("{}/{}", *confDir, pgListenDropInName), ec));
    if (newDropIn) {
        if (auto written = files.write(std::string(pgListenDropInName), pgListenDropIn, 0644);
            !written) {
            // Returned without putting anything back, since no earlier write has happened.
            return refused(500, written.error().error,
                           "listen_addresses konnte nicht gesetzt werden");
        }
    }
    // For failures after the drop-in step. Putting the drop-in back matters beyond tidiness: if it
    // stayed, the next call would find it, choose a reload, and the new listen address would not
    // take effect.
    auto failed = [&](const Error& error, std::string message) {
        files.putBack();
        return refused(500, error, std::move(message));
    };

    auto hba = files.read(hbaName);
    if (!hba) return failed(hba.error(), "pg_hba.conf nicht lesbar");
    if (!pgHBAHasAddress(*hba, address)) {
        // The leading line feed ends a last line that lacks one; without it the new entry would be
        // glued to that line. A file that already ends in a line feed gets a blank line instead.
        std::string appended = *hba + "\n" + pgRemoteHBALine(address) + "\n";
        if (auto written = files.write(hbaName, appended, 0640); !written) {
            return failed(written.error().error,
                          written.error().step == FileWriteRefusal::Step::open
                              ? "pg_hba.conf nicht schreibbar"
                              : "pg_hba.conf konnte nicht ergänzt werden");
        }
    }

    ensureFirewallRule(address);

    // PostgreSQL reads listen_addresses only at server start, so a new drop-in needs a restart. A
    // pg_hba.conf change alone takes effect on reload, which keeps open connections.
    const std::string action = newDropIn ? "restart" : "reload";
    // Runs even when both files were left as they were, so a repeated call still reloads the
    // service. An error returned from here puts the files back.
    auto applied = files.applyOrPutBack([&]() -> Result<void> {
        exec::CheckedRun service =
            newDropIn ? systemd::restart("postgresql") : systemd::reload("postgresql");
        if (service.ok()) return {};
        return failf("{}: {}", service.failure->text(), text::lastLine(service.result.out));
    });
    if (!applied) {
        return refused(500, applied.error(), fmt::format("PostgreSQL {} fehlgeschlagen", action));
    }
    logInfo("pg remote access ensured", {{"panel_ip", address}, {"action", action}});
    return PgRemoteAccessOutcome{.restarted = newDropIn};
}

}  // namespace tamrel::databases

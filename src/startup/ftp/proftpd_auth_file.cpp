#include "startup/ftp/proftpd_auth_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/proftpd/proftpd_transaction.hpp"
#include "core/text/ascii.hpp"
#include "ftp/accounts/ftp_passwd.hpp"
#include "startup/ftp/proftpd_dropins.hpp"

namespace tamrel::startup {

const std::string_view proftpdAuthText =
    "# Managed by tamrel Sitedesk — do not edit manually.\n"
    "# Per-site FTP accounts are virtual users in /etc/proftpd/ftpd.passwd;\n"
    "# without AuthUserFile every virtual login would fail.\n"
    "AuthUserFile /etc/proftpd/ftpd.passwd\n"
    "AuthGroupFile /etc/proftpd/ftpd.group\n"
    "AuthOrder mod_auth_file.c mod_auth_unix.c\n"
    "<IfModule mod_auth_pam.c>\n"
    "  AuthPAM off\n"
    "</IfModule>\n"
    "RequireValidShell off\n";

namespace {

// True when the legacy drop-in was removed.
bool removeLegacyAuthDropin() {
    auto legacy = fs::readFile(proftpd::legacyAuthConf());
    if (!legacy || text::toLowerAscii(*legacy).find("tamrel") == std::string::npos) return false;
    if (::unlink(proftpd::legacyAuthConf()) != 0) {
        logWarn("ensureProftpdAuthFile: could not remove legacy tamrel.conf",
                {{"error",
                  fmt::format("remove {}: {}", proftpd::legacyAuthConf(), std::strerror(errno))}});
        return false;
    }
    logInfo("ensureProftpdAuthFile: removed legacy proftpd tamrel.conf (duplicate AuthOrder)");
    return true;
}

// True when the file was made. O_EXCL: an existing file, or a link at the path, is left alone.
bool createEmptyBackingFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        logWarn(
            "ensureProftpdAuthFile: could not create backing file",
            {{"file", path}, {"error", fmt::format("create {}: {}", path, std::strerror(errno))}});
        return false;
    }
    // The mode is meant whatever the umask.
    (void)::fchmod(fd, 0640);
    ::close(fd);
    return true;
}

}  // namespace

ProftpdFollowUp ensureProftpdAuthFile() {
    if (!hasProftpdConfDir()) return ProftpdAction::none;
    bool changed = removeLegacyAuthDropin();
    changed |= createEmptyBackingFile(ftp::ftpPasswdPath);
    changed |= createEmptyBackingFile(proftpd::groupFile());
    const bool current = fs::readFile(proftpd::authConf()).value_or("") == proftpdAuthText;
    if (current && !changed) return ProftpdAction::none;

    auto applied = applyProftpdChange({proftpd::authConf()}, [&]() -> Result<void> {
        if (current) return {};
        return fs::writeFile(proftpd::authConf(), proftpdAuthText,
                             {.mode = 0644, .keepExisting = true});
    });
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step == ServiceRefusal::Step::check) {
            logWarn("ensureProftpdAuthFile: config test failed, rolled back",
                    {{"output", refusal.said}, {"error", refusal.error}});
        } else {
            logWarn("ensureProftpdAuthFile: write failed", {{"error", refusal.error}});
        }
        return ProftpdAction::none;
    }
    // Said once the restart it asks for has succeeded (or none was due).
    return {ProftpdAction::restartIfEnabled,
            {},
            {"ensureProftpdAuthFile: configured ProFTPD AuthUserFile for virtual FTP accounts"}};
}

}  // namespace tamrel::startup

/*
 * Writes two ProFTPD drop-ins, each only when the drop-in directory exists, and returns what the
 * service should do instead of reloading it here. The chroot file is compared by content and
 * rewritten after any edit, while the greeting file is only tested for presence. A failed write is
 * logged and asks for no reload.
 */
#include "startup/ftp/proftpd_dropins.hpp"

#include <filesystem>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/proftpd/proftpd_paths.hpp"

namespace tamrel::startup {

// Compared byte for byte with the file, so a change here, even in a comment line, rewrites it on
// the next run. 49152 to 49999 gives 848 passive ports.
const std::string_view proftpdChrootText =
    "# Managed by tamrel Sitedesk — ensures every FTP/SFTP user is chrooted\n"
    "# to their own home directory. Without it a compromised customer FTP account\n"
    "# could browse /etc and other customers' homes.\n"
    "DefaultRoot ~\n"
    "RequireValidShell off\n"
    "\n"
    "# The passive range must match the firewall rule \"tcp dport 49152-49999 accept\"\n"
    "# seeded by the agent. The upper bound stops at 49999 because port 50000 is\n"
    "# reserved for the agent.\n"
    "PassivePorts 49152 49999\n";

const std::string_view proftpdIdentText =
    "# Managed by tamrel Sitedesk — hide FTP banner (PCI/ASV).\n"
    "ServerIdent on \"FTP Server ready.\"\n";

bool hasProftpdConfDir() {
    std::error_code ec;
    return std::filesystem::is_directory(proftpd::confDir(), ec);
}

ProftpdFollowUp ensureProftpdChroot() {
    if (!hasProftpdConfDir()) return ProftpdAction::none;
    // A missing or unreadable file reads as "", which differs from the text and so leads to a
    // write.
    if (fs::readFile(proftpd::chrootConf()).value_or("") == proftpdChrootText) {
        return ProftpdAction::none;
    }
    if (auto written = fs::writeFile(proftpd::chrootConf(), proftpdChrootText,
                                     {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("hardening: failed to write proftpd chroot config", {{"error", written.error()}});
        return ProftpdAction::none;
    }
    // Said only once a reload has put it in force.
    return {ProftpdAction::reload, {"hardening: ProFTPD chroot + passive ports enforced"}};
}

ProftpdFollowUp ensureFTPServerIdent() {
    if (!hasProftpdConfDir()) return ProftpdAction::none;
    // Presence is enough: a greeting edited by hand stays, and a changed proftpdIdentText does not
    // reach hosts that have the file.
    if (fs::fileExists(proftpd::identConf())) return ProftpdAction::none;
    if (auto written = fs::writeFile(proftpd::identConf(), proftpdIdentText, {.mode = 0644});
        !written) {
        logWarn("ensureFTPServerIdent: write failed", {{"error", written.error()}});
        return ProftpdAction::none;
    }
    logInfo("ensureFTPServerIdent: generic FTP banner set");
    return ProftpdAction::reload;
}

}  // namespace tamrel::startup

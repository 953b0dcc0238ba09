/*
 * Writes two ProFTPD drop-ins, one for the chroot and the passive ports and one for the greeting,
 * and reloads an active ProFTPD after a write. The two differ in upkeep: the chroot file is
 * rewritten when its text differs, the greeting file is written only when it is missing.
 */
#include "startup/proftpd_dropins.hpp"

#include <filesystem>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "ftp/proftpd_control.hpp"
#include "mail/lmtp_username_format.hpp"
#include "startup/autoconfig_catchall_vhost.hpp"
#include "startup/virtual_domains_sync.hpp"

namespace tamrel::startup {

// The passive range is inclusive, 49999 - 49152 + 1 = 848 ports, and each open passive data
// connection takes one. RequireValidShell off admits users whose shell is not listed in
// /etc/shells.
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
    return std::filesystem::is_directory(proftpdConfDir, ec);
}

namespace {

// Writes the chroot drop-in when it differs; reloads and logs as the step does.
void writeProftpdChrootDropin() {
    if (!hasProftpdConfDir()) return;
    // A missing or unreadable file reads as empty, which differs from the text, so the write is
    // tried.
    if (fs::readFile(proftpdChrootPath).value_or("") == proftpdChrootText) return;
    if (auto written = fs::writeFile(proftpdChrootPath, proftpdChrootText,
                                     {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("hardening: failed to write proftpd chroot config", {{"error", written.error()}});
        return;
    }
    // A stopped ProFTPD is left stopped and reads the drop-in when it starts.
    if (!systemd::isActiveOrReloading("proftpd")) return;
    if (auto reloaded = ftp::reloadProFTPD(); !reloaded) {
        logWarn("hardening: proftpd reload failed", {{"error", reloaded.error()}});
        return;
    }
    logInfo("hardening: ProFTPD chroot + passive ports enforced");
}

}  // namespace

// The early returns for ProFTPD sit in the helper, so they skip only its own drop-in; the three
// steps after it run on a host without ProFTPD too.
void ensureProftpdChroot(const Config& cfg) {
    writeProftpdChrootDropin();
    mail::ensureLMTPUsernameFormat();
    ensureVirtualDomainsSynced();
    ensureAutoconfigVhost(cfg);
}

void ensureFTPServerIdent() {
    if (!hasProftpdConfDir()) return;
    // The content is not compared, so a greeting edited by hand survives.
    if (fs::fileExists(proftpdIdentPath)) return;
    if (auto written = fs::writeFile(proftpdIdentPath, proftpdIdentText, {.mode = 0644});
        !written) {
        logWarn("ensureFTPServerIdent: write failed", {{"error", written.error()}});
        return;
    }
    if (systemd::isActiveOrReloading("proftpd")) (void)ftp::reloadProFTPD();
    logInfo("ensureFTPServerIdent: generic FTP banner set");
}

}  // namespace tamrel::startup

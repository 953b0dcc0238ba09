/*
 * Two steps of the hardening run, one for Rspamd and one for Dovecot. Each begins with a check of
 * the service's own files, so a host without them is left untouched, and each logs a failed reload
 * or restart instead of passing it on. The Dovecot step puts the work on configuration files
 * before its single restart decision, so one restart takes up whatever changed.
 */
#include "startup/mail_blocks.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mail/sni/sni_apply.hpp"
#include "startup/hardening_step.hpp"

namespace tamrel::startup {

namespace {

constexpr const char* rspamdLocalDir = "/etc/rspamd/local.d";
constexpr const char* dovecotConf = "/etc/dovecot/dovecot.conf";
constexpr const char* dovecotConfDir = "/etc/dovecot/conf.d";
constexpr const char* postfixSniDir = "/etc/postfix/sni";

// stat follows links, so a link to a directory counts; a missing path or a failed stat gives
// false.
bool isDirectory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// The mail calls of the blocks whose own code is not part of this build yet. Each reports that it
// changed nothing.
bool restoreStockDovecotConfIfCrippled() {
    skipUnbuiltStep("restoreStockDovecotConfIfCrippled");
    return false;
}
bool ensureDovecotConfigVersion() {
    skipUnbuiltStep("ensureDovecotConfigVersion");
    return false;
}

bool hasMailRole(const Config& cfg) {
    return cfg.hasRole("mail_gateway") || cfg.hasRole("mail_storage");
}

// A missing, unreadable or empty directory gives false alike, since the error code replaces the
// exception. Comparing the first position with the end iterator is enough, as "." and ".." are not
// listed.
bool listsAnEntry(const char* dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

void healCrippledDovecotConf(const Config& cfg) {
    if (!hasMailRole(cfg)) return;
    // An unreadable file counts as empty, so it is crippled too.
    std::string text = fs::readFile(dovecotConf).value_or("");
    if (text.find("!include conf.d/") != std::string::npos) return;
    // Only a restore that reports a change leads to the mail storage set-up and the log line, so a
    // run that replaced nothing ends here.
    if (!restoreStockDovecotConfIfCrippled()) return;
    skipUnbuiltStep("configureMailStorage");
    logInfo("hardening: healed crippled dovecot.conf and re-applied mail storage");
}

}  // namespace

void runRspamdBlock(const Config&) {
    if (!isDirectory(rspamdLocalDir)) return;
    skipUnbuiltStep("writeRspamdSettings");
    skipUnbuiltStep("rebuildRspamdMultimap");
    if (!systemd::isActiveOrReloading("rspamd")) return;
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("hardening: reload rspamd failed", {{"error", reloaded.error()}});
    }
}

void runDovecotBlock(const Config& cfg) {
    if (!exists(dovecotConf)) return;
    healCrippledDovecotConf(cfg);
    // Kept until the restart decision below, so the SNI maps are rebuilt before Dovecot restarts.
    const bool versionChanged = ensureDovecotConfigVersion();
    if (listsAnEntry(postfixSniDir)) mail::rebuildMailSNI();
    // The configuration file can exist without a unit; "systemctl cat" fails for an unknown unit,
    // and only its exit status is used.
    const bool unitExists =
        exec::runChecked({"systemctl", "cat", "dovecot"}, {.capture = exec::Capture::none}).ok();
    // With an unchanged version and an active Dovecot nothing happens; with an unchanged version
    // and a stopped one, restart also starts it. Rebuilt SNI maps do not count as a change here.
    if (unitExists && (versionChanged || !systemd::isActiveOrReloading("dovecot"))) {
        if (auto restarted = systemd::restart("dovecot"); !restarted.ok()) {
            logWarn("hardening: restart dovecot failed", {{"error", restarted.error()}});
        }
    }
    if (hasMailRole(cfg) && exists(dovecotConfDir)) {
        skipUnbuiltStep("migrateDovecotUserdbQuotaField");
        skipUnbuiltStep("configureMailQuota");
    }
}

}  // namespace tamrel::startup

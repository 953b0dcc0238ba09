#include "startup/rspamd/mail_blocks.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/dovecot/dovecot_change.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mail/dovecot_conf_edits.hpp"
#include "mail/imports/import_login.hpp"
#include "mail/mail_quota.hpp"
#include "mail/mail_storage.hpp"
#include "mail/quota_field.hpp"
#include "mail/sni/sni_apply.hpp"
#include "mail/sni/sni_files.hpp"
#include "mail/storage_paths.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "mailsvc/gateway/rspamd_controller.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/spam/domain_spam_settings.hpp"
#include "startup/hardening_step.hpp"

namespace tamrel::startup {

namespace {

bool isDirectory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

bool hasMailRole(const Config& cfg) {
    return cfg.hasRole("mail_gateway") || cfg.hasRole("mail_storage");
}

bool listsAnEntry(const char* dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

void healCrippledDovecotConf(const Config& cfg) {
    if (!hasMailRole(cfg)) return;
    // An unreadable file counts as empty, so it is crippled too.
    if (!mail::isCrippledDovecotConf(fs::readFile(mail::dovecotConf).value_or(""))) return;
    if (!mail::restoreStockDovecotConfIfCrippled()) return;
    mail::configureMailStorage();
    logInfo("hardening: healed crippled dovecot.conf and re-applied mail storage");
}

// Dovecot restarts to take up the config_version written before, or to start when it is not
// running: under its lock, so that no change of its files is halfway then. A failed restart is
// only logged.
void restartDovecot(bool versionChanged) {
    const dovecot::Change plan{
        .takeUp = {.check = false, .by = TakeUp::restart, .keepOnFailure = true}};
    auto restarted = dovecot::applyChange(plan, [&]() -> Result<ChangeMade> {
        const bool takeUp = versionChanged || !systemd::isActiveOrReloading("dovecot");
        return takeUp ? ChangeMade::written : ChangeMade::nothing;
    });
    if (restarted && restarted->failedTakeUp) {
        logWarn("hardening: restart dovecot failed", {{"error", restarted->failedTakeUp->error()}});
    }
}

}  // namespace

void runRspamdBlock(const Config&) {
    // Every host with Rspamd, whatever its roles: the package's controller answers everyone.
    mailsvc::ensureRspamdControllerClosed();
    if (!isDirectory(mailsvc::rspamdLocalDir)) return;
    const bool settingsWritten = mailsvc::writeRspamdSettings();
    const bool multimapWritten = mailsvc::rebuildRspamdMultimap();
    // Rspamd already runs with files that kept their text.
    if (!settingsWritten && !multimapWritten) return;
    if (!systemd::isActiveOrReloading("rspamd")) return;
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("hardening: reload rspamd failed", {{"error", reloaded.error()}});
    }
}

void runDovecotBlock(const Config& cfg) {
    if (!exists(mail::dovecotConf)) return;
    mail::removeStaleImportLogins();
    healCrippledDovecotConf(cfg);
    const bool versionChanged = mail::ensureDovecotConfigVersion();
    if (listsAnEntry(mail::postfixSniDir)) mail::rebuildMailSNI();
    if (systemd::hasUnitFile("dovecot")) restartDovecot(versionChanged);
    if (hasMailRole(cfg) && exists(mail::dovecotConfDir)) {
        mail::migrateDovecotUserdbQuotaField();
        mail::configureMailQuota();
    }
}

}  // namespace tamrel::startup

#include "mail/mail_quota.hpp"

#include <unistd.h>

#include <string>

#include "core/configtest/configtest.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/dovecot_version.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/held_config_change.hpp"
#include "mail/storage_paths.hpp"
#include "mail/storage_texts.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view quotaStatusPolicy = "check_policy_service unix:private/quota-status";

}  // namespace

bool configureDovecotQuota(const HeldConfigChange&, host::DovecotVersion version) {
    const std::string_view text = quotaConfText(version);
    // Dovecot already runs with this file: a reload would only cut its connections short, and
    // every start comes here.
    if (fs::readFile(quotaConf).value_or("") == text) return true;
    if (auto written = fs::writeFile(quotaConf, text, {.mode = 0644}); !written) {
        logError("configureMailQuota: write dovecot quota conf failed",
                 {{"error", written.error()}});
        return false;
    }
    if (auto check = configtest::dovecot(); !check.ok()) {
        logError("configureMailQuota: doveconf -n failed — reverting",
                 {{"error", check.failure->text()}, {"output", check.said()}});
        ::unlink(quotaConf);
        return false;
    }
    (void)systemd::reloadOrRestart("dovecot");
    return true;
}

void addQuotaStatusPolicy(host::DovecotVersion version) {
    {
        HeldConfigChange held(MailConfigService::postfix);
        auto current = exec::runChecked({"postconf", "-h", "smtpd_recipient_restrictions"});
        if (current.ok() && current.output().find("quota-status") == std::string_view::npos) {
            std::string_view old = current.output();
            std::string value = old.empty()
                                    ? std::string(quotaStatusPolicy)
                                    : std::string(old) + ", " + std::string(quotaStatusPolicy);
            (void)exec::runChecked({"postconf", "-e", "smtpd_recipient_restrictions=" + value});
            (void)systemd::reload("postfix");
        }
    }
    logInfo("mail quota configured", {{"dovecot_2.4", host::usesDovecot24Syntax(version)}});
}

void configureMailQuota() {
    const host::DovecotVersion version = host::detectDovecotVersion();
    bool taken = false;
    {
        HeldConfigChange held(MailConfigService::dovecot);
        taken = configureDovecotQuota(held, version);
    }
    if (taken) addQuotaStatusPolicy(version);
}

}  // namespace tamrel::mail

/*
 * Turns on mail quotas in two steps, Dovecot first and Postfix second, each as a change of its own
 * service. The second runs only when the first succeeded, so that Postfix is not pointed at a
 * quota service whose settings Dovecot refused. Both look at the present state first, which makes
 * a repeated run leave settings already in place alone.
 */
#include "mail/mail_quota.hpp"

#include <unistd.h>

#include <string>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "mail/storage_paths.hpp"
#include "mail/storage_texts.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view quotaStatusPolicy = "check_policy_service unix:private/quota-status";

}  // namespace

bool configureDovecotQuota(dovecot::Version version, bool lockHeld) {
    const std::string_view text = quotaConfText(version);
    const dovecot::Change plan{
        .takeUp = {.by = TakeUp::reloadOrRestart, .keepOnFailure = true},
        .checkRefusalLog = "configureMailQuota: doveconf -n failed — reverting",
        .lockHeld = lockHeld,
        // The quota file is the whole change: a refused one is removed, even one there before.
        .afterPutBack =
            [](const ServiceRefusal& refusal) {
                // Only a refusal by the configuration check removes the file; one at another step
                // does not.
                if (refusal.step == ServiceRefusal::Step::check) ::unlink(quotaConf);
            },
    };
    auto made = dovecot::applyChange(plan, [&]() -> Result<ChangeMade> {
        // Dovecot already runs with this file: a reload would only cut its connections short,
        // and every start comes here.
        if (fs::readFile(quotaConf).value_or("") == text) return ChangeMade::nothing;
        // A failed write is returned as an error, which makes the function return false and so
        // keeps the Postfix step from running.
        if (auto written = fs::writeFile(quotaConf, text, {.mode = 0644}); !written) {
            logError("configureMailQuota: write dovecot quota conf failed",
                     {{"error", written.error()}});
            return std::unexpected(written.error());
        }
        return ChangeMade::written;
    });
    // A file that was already up to date counts as success too, so the Postfix step still gets its
    // chance on later starts.
    return made.has_value();
}

void addQuotaStatusPolicy(dovecot::Version version) {
    const postfix::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true}};
    (void)postfix::applyChange(plan, []() -> Result<ChangeMade> {
        auto current = exec::runChecked({"postconf", "-h", "smtpd_recipient_restrictions"});
        // Any mention of quota-status counts as present, which keeps repeated starts from adding
        // the policy again. When the current value cannot be read nothing is written, since the
        // new value is built from it.
        if (!current.ok() || current.output().find("quota-status") != std::string_view::npos) {
            return ChangeMade::nothing;
        }
        std::string_view old = current.output();
        // The policy goes last and the existing restrictions keep their order: "a, b" becomes "a,
        // b, check_policy_service unix:private/quota-status".
        std::string value = old.empty() ? std::string(quotaStatusPolicy)
                                        : std::string(old) + ", " + std::string(quotaStatusPolicy);
        (void)exec::runChecked({"postconf", "-e", "smtpd_recipient_restrictions=" + value});
        return ChangeMade::written;
    });
    logInfo("mail quota configured", {{"dovecot_2.4", dovecot::uses24Syntax(version)}});
}

void configureMailQuota() {
    const dovecot::Version version = dovecot::detectVersion();
    if (configureDovecotQuota(version, false)) addQuotaStatusPolicy(version);
}

}  // namespace tamrel::mail

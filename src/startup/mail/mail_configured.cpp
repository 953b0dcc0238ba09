/*
 * Checks through postconf whether Postfix still points at the agent's domain map and runs both
 * set-ups again if not. The mail services step comes last because it replaces part of what the
 * gateway set-up writes.
 */
#include "startup/mail/mail_configured.hpp"

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/storage_paths.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "mailsvc/services/mail_services.hpp"

namespace tamrel::startup {

void ensureMailConfigured(const Config& cfg) {
    if (!cfg.hasRole("mail_gateway") && !cfg.hasRole("mail_storage")) return;
    if (!fs::fileExists(mail::postfixMasterCf)) return;
    auto domains = exec::runChecked({"postconf", "-h", "virtual_mailbox_domains"});
    // A failed postconf leaves the setting empty, which counts as configuration absent and starts
    // the repair.
    const std::string_view setting = domains.ok() ? domains.output() : std::string_view();
    if (setting.find(mail::virtualDomainsFile) == std::string_view::npos) {
        logInfo("ensureMailConfigured: tamrel mail config absent — applying (self-heal)");
        mailsvc::configureMailGateway("");
        mail::configureMailStorage();
    }
    mailsvc::ensureMailServices();
}

}  // namespace tamrel::startup

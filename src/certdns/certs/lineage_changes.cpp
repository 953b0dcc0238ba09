#include "certdns/certs/lineage_changes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/lineage_users.hpp"
#include "certdns/dns/wildcard_hooks.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

// Texts of one lineage-removing route.
struct Removal {
    std::string_view verb;   // "revoke", "delete"
    std::string_view label;  // the nginx transaction's label
    std::string_view failureLog;
    std::string_view failureAnswer;
    std::string_view successLog;
};

// Runs certbot to remove the lineage of `domain`. Site vhosts that name its certificate and key
// are first pointed at the site's fallback pair inside the same nginx transaction, so a failed
// certbot run puts them back and a removed lineage leaves no vhost naming a missing file.
Outcome<> removeLineage(const Config& cfg, const std::string& domain,
                        const std::vector<std::string>& certbotArgs, const Removal& texts) {
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));
    const LineageUsers users = findLineageUsers(cfg, domain);
    if (!users.others.empty()) {
        const std::string error = fmt::format("certificate {} is still used by {}", domain,
                                              fmt::join(users.others, ", "));
        logWarn("certbot lineage still in use", {{"domain", domain}, {"error", error}});
        return refuse(409, error,
                      "Zertifikat wird noch von Panel-, Mail- oder Dienst-Konfiguration verwendet");
    }

    const std::vector<std::string> hookDirs = hookDirsOfLineage(domain);
    std::vector<std::string> argv{"certbot"};
    argv.insert(argv.end(), certbotArgs.begin(), certbotArgs.end());
    std::optional<std::string> certbotError;
    auto runCertbot = [&]() -> Result<void> {
        auto run = exec::runChecked(argv, {.capture = exec::Capture::stderrOnly});
        if (run.ok()) return {};
        certbotError = run.errorAs(fmt::format("certbot {} failed", texts.verb)).text();
        return fail(*certbotError);
    };

    Result<void> removed;
    if (users.siteVhosts.empty()) {
        removed = runCertbot();
    } else {
        removed = nginx::applyWebserverChange(cfg, texts.label, [&]() -> Result<void> {
            if (auto written = writeRepointedVhosts(users); !written) return written;
            return runCertbot();
        });
    }
    if (!removed) {
        const std::string error = certbotError.value_or(removed.error().text());
        logError(texts.failureLog, {{"error", error}, {"domain", domain}});
        return refuse(500, error, std::string(texts.failureAnswer));
    }
    // The wildcard hooks the lineage's renewal file named go with it, unless another lineage
    // still names them.
    removeHookDirsNoLongerNamed(hookDirs);
    logInfo(texts.successLog, {{"domain", domain}});
    return {};
}

}  // namespace

Outcome<std::string> renewCertificate(const Config& cfg, const std::string& domain,
                                      const LineagePaths& paths) {
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));
    const std::string renewal = fmt::format("{}{}.conf", paths.renewal, domain);
    auto renewalText = fs::readFile(renewal);
    if (!renewalText) {
        return refuse(404, "cert_not_found",
                      "Kein Let's-Encrypt-Cert für diese Domain installiert (nichts zum Erneuern)");
    }
    // certbot runs the lineage's hooks as root: never one that another local user could have put
    // in place (the hook directories of earlier wildcard requests were temporary).
    if (auto replaceable = replaceableManualHook(*renewalText)) {
        const std::string error = fmt::format(
            "renewal hook {} lies where users other than root can create or replace it; obtain "
            "the certificate again",
            *replaceable);
        logError("certbot force-renew refused", {{"domain", domain}, {"error", error}});
        return refuse(409, error,
                      "Erneuerung verweigert: Hook-Skript liegt in einem unsicheren "
                      "Verzeichnis; Zertifikat bitte neu beantragen");
    }
    std::vector<std::string> argv{"certbot", "renew", "--cert-name", domain, "--force-renewal"};
    appendPreferredChain(argv);
    argv.insert(argv.end(), {"--non-interactive", "--no-random-sleep-on-renew"});
    // The renewal and nginx's take-up are one change of the web server's files: no other change
    // tests nginx while certbot replaces the lineage's files. nginx keeps the certificate it
    // loaded until it reloads; a stopped one loads the new one when it starts.
    std::optional<exec::CheckedRun> failedRun;
    std::string output;
    auto renewed =
        nginx::applyChange({.label = "certificate renewal", .reload = {.by = nginx::Reload::unit}},
                           [&]() -> Result<ChangeMade> {
                               auto run = exec::runChecked(argv);
                               if (!run.ok()) {
                                   failedRun.emplace(std::move(run));
                                   return fail("certbot renew failed");
                               }
                               logInfo("certbot force-renew succeeded", {{"domain", domain}});
                               output = run.output();
                               return systemd::isActiveOrReloading("nginx") ? ChangeMade::written
                                                                            : ChangeMade::nothing;
                           });
    if (failedRun) {
        const std::string failedOutput(failedRun->said().empty() ? failedRun->output()
                                                                 : failedRun->said());
        logError("certbot force-renew failed",
                 {{"domain", domain}, {"error", *failedRun->failure}, {"output", failedOutput}});
        return refuse(500, "certbot renew failed: " + failedRun->failure->text(),
                      "Erneuerung fehlgeschlagen: " + failedOutput);
    }
    if (!renewed) {
        const Error& error = renewed.error().error;
        logError("nginx reload after certificate renewal failed",
                 {{"domain", domain}, {"error", error}});
        return refuse(500, error.text(),
                      "Zertifikat neu ausgestellt, aber Webserver-Reload fehlgeschlagen",
                      Json{{"domain", domain}, {"output", output}});
    }
    return output;
}

Outcome<> revokeCertificate(const Config& cfg, const std::string& domain) {
    return removeLineage(
        cfg, domain,
        {"revoke", "--cert-name", domain, "--non-interactive", "--delete-after-revoke"},
        {"revoke", "revoke ssl", "certbot revoke SSL failed",
         "SSL-Zertifikat konnte nicht widerrufen werden", "SSL certificate revoked"});
}

Outcome<> deleteCertificate(const Config& cfg, const std::string& domain) {
    return removeLineage(
        cfg, domain, {"delete", "--cert-name", domain, "--non-interactive"},
        {"delete", "delete ssl", "certbot delete SSL failed",
         "SSL-Zertifikat konnte nicht gelöscht werden", "SSL certificate deleted"});
}

}  // namespace tamrel::certdns

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/lineage_users.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "certdns/dns/wildcard_hooks.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

struct DomainRequest {
    std::string Domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &DomainRequest::Domain)};
    }
};

bool validDomain(std::string_view domain) {
    return patterns::matches(patterns::domainNamePattern(), domain);
}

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
// Answers on failure and gives false.
bool removeLineage(const Config& cfg, http::Context& ctx, const std::string& domain,
                   const std::vector<std::string>& certbotArgs, const Removal& texts) {
    const LineageUsers users = findLineageUsers(cfg, domain);
    if (!users.others.empty()) {
        const std::string error = fmt::format("certificate {} is still used by {}", domain,
                                              fmt::join(users.others, ", "));
        logWarn("certbot lineage still in use", {{"domain", domain}, {"error", error}});
        ctx.envelope(409, nullptr, error,
                     "Zertifikat wird noch von Panel-, Mail- oder Dienst-Konfiguration verwendet");
        return false;
    }

    const std::vector<std::string> hookDirs = hookDirsOfLineage(domain);
    std::vector<std::string> argv{"certbot"};
    argv.insert(argv.end(), certbotArgs.begin(), certbotArgs.end());
    std::optional<std::string> certbotError;
    auto runCertbot = [&]() -> Result<void> {
        auto run = exec::runChecked(argv, {.capture = exec::Capture::stderrOnly});
        if (run.ok()) return {};
        certbotError =
            fmt::format("certbot {} failed: {}: {}", texts.verb, run.failure->text(), run.said());
        return fail(*certbotError);
    };

    Result<void> removed;
    if (users.siteVhosts.empty()) {
        removed = runCertbot();
    } else {
        removed = applyNginxChange(cfg, texts.label, [&]() -> Result<void> {
            if (auto written = writeRepointedVhosts(users); !written) return written;
            return runCertbot();
        });
    }
    if (!removed) {
        const std::string error = certbotError.value_or(removed.error().text());
        logError(texts.failureLog, {{"error", error}, {"domain", domain}});
        ctx.envelope(500, nullptr, error, texts.failureAnswer);
        return false;
    }
    // The wildcard hooks the lineage's renewal file named go with it, unless another lineage
    // still names them.
    removeHookDirsNoLongerNamed(hookDirs);
    logInfo(texts.successLog, {{"domain", domain}});
    return true;
}

}  // namespace

void SSLHandler::ForceRenew(http::Context& ctx) const {
    auto req = ctx.bindJson<DomainRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!validDomain(req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Invalid domain");
    }
    auto domainLock = domainLocks().lock(text::toLowerAscii(req->Domain));
    const std::string renewal = fmt::format("{}{}.conf", letsEncryptRenewal, req->Domain);
    auto renewalText = fs::readFile(renewal);
    if (!renewalText) {
        return ctx.envelope(
            404, nullptr, "cert_not_found",
            "Kein Let's-Encrypt-Cert für diese Domain installiert (nichts zum Erneuern)");
    }
    // certbot runs the lineage's hooks as root: never one that another local user could have put
    // in place (the hook directories of earlier wildcard requests were temporary).
    if (auto replaceable = replaceableManualHook(*renewalText)) {
        const std::string error = fmt::format(
            "renewal hook {} lies where users other than root can create or replace it; obtain "
            "the certificate again",
            *replaceable);
        logError("certbot force-renew refused", {{"domain", req->Domain}, {"error", error}});
        return ctx.envelope(409, nullptr, error,
                            "Erneuerung verweigert: Hook-Skript liegt in einem unsicheren "
                            "Verzeichnis; Zertifikat bitte neu beantragen");
    }
    auto run = exec::runChecked({"certbot", "renew", "--cert-name", req->Domain, "--force-renewal",
                                 "--preferred-chain", "ISRG Root X1", "--non-interactive",
                                 "--no-random-sleep-on-renew"});
    if (!run.ok()) {
        const std::string output(run.said().empty() ? run.output() : run.said());
        logError("certbot force-renew failed",
                 {{"domain", req->Domain}, {"error", *run.failure}, {"output", output}});
        return ctx.envelope(500, nullptr, "certbot renew failed: " + run.failure->text(),
                            "Erneuerung fehlgeschlagen: " + output);
    }
    logInfo("certbot force-renew succeeded", {{"domain", req->Domain}});
    const Json data{{"domain", req->Domain}, {"output", run.output()}};
    // nginx keeps the certificate it loaded until it reloads.
    if (systemd::isActiveOrReloading("nginx")) {
        if (auto reloaded = reloadActiveWebserver(*cfg); !reloaded) {
            logError("nginx reload after certificate renewal failed",
                     {{"domain", req->Domain}, {"error", reloaded.error()}});
            return ctx.envelope(500, data, reloaded.error().text(),
                                "Zertifikat neu ausgestellt, aber Webserver-Reload fehlgeschlagen");
        }
    }
    ctx.envelope(200, data, nullptr, "Zertifikat neu ausgestellt");
}

void SSLHandler::RevokeSSL(http::Context& ctx) const {
    auto req = ctx.bindJson<DomainRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!validDomain(req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    auto domainLock = domainLocks().lock(text::toLowerAscii(req->Domain));
    if (!removeLineage(
            *cfg, ctx, req->Domain,
            {"revoke", "--cert-name", req->Domain, "--non-interactive", "--delete-after-revoke"},
            {"revoke", "revoke ssl", "certbot revoke SSL failed",
             "SSL-Zertifikat konnte nicht widerrufen werden", "SSL certificate revoked"})) {
        return;
    }
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "SSL certificate revoked successfully");
}

void SSLHandler::DeleteSSL(http::Context& ctx) const {
    const std::string domain(ctx.param("domain"));
    if (!validDomain(domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));
    if (!removeLineage(
            *cfg, ctx, domain, {"delete", "--cert-name", domain, "--non-interactive"},
            {"delete", "delete ssl", "certbot delete SSL failed",
             "SSL-Zertifikat konnte nicht gelöscht werden", "SSL certificate deleted"})) {
        return;
    }
    ctx.envelope(200, nullptr, nullptr, "SSL certificate deleted successfully");
}

}  // namespace tamrel::certdns

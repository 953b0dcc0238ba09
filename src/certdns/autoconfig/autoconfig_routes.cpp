#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

// The body of both autoconfiguration routes; the removal ignores "email".
struct autoconfigCertRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one

    static constexpr auto fields() {
        using R = autoconfigCertRequest;
        return std::tuple{requiredField("domain", &R::Domain), field("email", &R::Email)};
    }
};

// The challenge files of both host names go where the catch-all port-80 vhost serves them.
constexpr const char* autoconfigWebroot = "/var/www/html";

std::vector<std::string> certbotAutoconfigArgs(const autoconfigCertRequest& request) {
    std::vector<std::string> argv{"certbot",
                                  "certonly",
                                  "--webroot",
                                  "-w",
                                  autoconfigWebroot,
                                  "-d",
                                  "autoconfig." + request.Domain,
                                  "-d",
                                  "autodiscover." + request.Domain,
                                  "--cert-name",
                                  autoconfigLineage(request.Domain),
                                  "--non-interactive",
                                  "--agree-tos",
                                  "--expand"};
    if (request.Email.empty()) {
        argv.emplace_back("--register-unsafely-without-email");
    } else {
        argv.insert(argv.end(), {"--email", request.Email});
    }
    argv.insert(argv.end(), certbotPreferredChainArgs.begin(), certbotPreferredChainArgs.end());
    return argv;
}

std::string fileOrEmpty(const std::string& path) {
    return fs::readFile(path).value_or("");
}

}  // namespace

void SSLHandler::ObtainAutoconfigCert(http::Context& ctx) const {
    auto request = ctx.bindJson<autoconfigCertRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    if (!patterns::matches(patterns::domainNamePattern(), request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    if (!isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    const std::string& domain = request->Domain;
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));

    // Refused before certbot runs: no certificate is made for names another customer serves.
    if (auto claimed = checkAutoconfigClaim(*cfg, domain); !claimed) {
        return ctx.envelope(409, nullptr, claimed.error().text(), "Domain wird bereits verwendet");
    }

    const std::string fullchain = autoconfigLiveDir(domain) + "/fullchain.pem";
    const std::string vhost = autoconfigVhostPath(domain);
    const std::string certBefore = fileOrEmpty(fullchain);
    const std::string vhostBefore = fileOrEmpty(vhost);

    auto run =
        exec::runChecked(certbotAutoconfigArgs(*request), {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        const std::string error =
            fmt::format("certbot autoconfig failed: {}: {}", run.failure->text(), run.said());
        logError("autoconfig cert obtain failed", {{"domain", domain}, {"error", error}});
        return ctx.envelope(500, nullptr, error, "Zertifikat konnte nicht ausgestellt werden");
    }

    if (auto written = writeAutoconfigHTTPSVhost(*cfg, domain); !written) {
        logError("autoconfig vhost write failed", {{"domain", domain}, {"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Vhost konnte nicht geschrieben werden");
    }
    // nginx keeps the certificate it loaded: a new one behind an unchanged vhost needs a reload
    // of its own.
    if (fileOrEmpty(fullchain) != certBefore && fileOrEmpty(vhost) == vhostBefore) {
        if (auto reloaded = reloadActiveWebserver(*cfg); !reloaded) {
            logError("autoconfig vhost write failed",
                     {{"domain", domain}, {"error", reloaded.error()}});
            return ctx.envelope(500, nullptr, reloaded.error().text(),
                                "Vhost konnte nicht geschrieben werden");
        }
    }
    logInfo("autoconfig cert + vhost installed", {{"domain", domain}});
    ctx.envelope(200, Json{{"domain", domain}}, nullptr, "Mail-Autokonfiguration aktiviert");
}

void SSLHandler::RemoveAutoconfigCert(http::Context& ctx) const {
    auto request = ctx.bindJson<autoconfigCertRequest>();
    if (!request || !patterns::matches(patterns::domainNamePattern(), request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    const std::string& domain = request->Domain;
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));

    const std::string vhost = autoconfigVhostPath(domain);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(vhost, ec))) {
        auto removed = applyNginxChange(
            *cfg, fmt::format("autoconfig vhost removal {}", domain), [&]() -> Result<void> {
                if (::unlink(vhost.c_str()) != 0) {
                    return std::unexpected(fs::sysError("remove", vhost, errno));
                }
                return {};
            });
        if (!removed) {
            logError("autoconfig vhost remove failed",
                     {{"domain", domain}, {"error", removed.error()}});
            return ctx.envelope(500, nullptr, removed.error().text(),
                                "Vhost konnte nicht entfernt werden");
        }
    }
    ctx.envelope(200, nullptr, nullptr, "Mail-Autokonfiguration deaktiviert");
}

}  // namespace tamrel::certdns

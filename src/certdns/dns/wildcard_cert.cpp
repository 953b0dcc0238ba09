#include "certdns/dns/wildcard_cert.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>

#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "certdns/dns/cert_lineage.hpp"
#include "certdns/dns/wildcard_hooks.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

// Characters that could end an argument or a quoted word of the hook scripts, or open a
// command inside one.
constexpr std::string_view scriptForbidden = " \t\n\r;|&$`\\\"'<>(){}";

bool holdsAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// The agent's environment with certbot's hook time-out.
std::vector<std::string> certbotEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("CERTBOT_TIMEOUT=300");
    return env;
}

std::string expiryDate() {
    std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                          std::chrono::hours(2160));
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Writes the API key file and both hooks into the order's new hook directory.
Outcome<std::string> writeWildcardHooks(const WildcardOrder& order, const std::string& dir) {
    auto written =
        fs::writeFile(dir + "/api-key.header", "X-API-Key: " + order.apiKey + "\n", {.mode = 0600});
    if (written) {
        written =
            fs::writeFile(dir + "/auth-hook.sh",
                          wildcardHookScript(order.apiURL, order.zone, dir, true), {.mode = 0700});
    }
    if (!written) {
        return refuse(500, written.error().text(), "Auth-Hook konnte nicht erstellt werden");
    }
    written =
        fs::writeFile(dir + "/cleanup-hook.sh",
                      wildcardHookScript(order.apiURL, order.zone, dir, false), {.mode = 0700});
    if (!written) {
        return refuse(500, written.error().text(), "Cleanup-Hook konnte nicht erstellt werden");
    }
    return dir;
}

Outcome<WildcardCertificate> obtainWildcardWithHooks(const WildcardOrder& order) {
    auto dir = makeWildcardHookDir(order.domain);
    if (!dir) {
        return refuse(500, dir.error().text(), "Temp-Verzeichnis konnte nicht erstellt werden");
    }
    if (auto hooks = writeWildcardHooks(order, *dir); !hooks) {
        return std::unexpected(std::move(hooks.error()));
    }

    logInfo("starting wildcard SSL obtain", {{"domain", order.domain}, {"zone", order.zone}});
    std::string wildcard = "*." + order.domain;
    exec::CheckedRun run =
        exec::runChecked(wildcardCertonlyArgs(order, *dir), {.env = certbotEnvironment()});
    if (!run.ok()) {
        std::string error =
            fmt::format("certbot wildcard failed: {}: {}", run.failure->text(), run.said());
        logError("certbot wildcard SSL failed",
                 {{"error", error}, {"domain", order.domain}, {"stdout", run.result.out}});
        return refuse(500, error, "Wildcard-SSL-Zertifikat konnte nicht beantragt werden",
                      Json{{"stdout", run.result.out}, {"stderr", run.result.err}});
    }

    logInfo("wildcard SSL certificate obtained", {{"domain", order.domain}});
    const std::string lineage = lineageFor(order.domain, {order.domain, wildcard});
    return WildcardCertificate{.wildcard = wildcard,
                               .certPath = letsencrypt::lineageChain(lineage),
                               .keyPath = letsencrypt::lineageKey(lineage),
                               .expiry = expiryDate()};
}

}  // namespace

std::vector<std::string> wildcardCertonlyArgs(const WildcardOrder& order,
                                              const std::string& hookDir) {
    std::vector<std::string> argv{"certbot",
                                  "certonly",
                                  "--manual",
                                  "--preferred-challenges",
                                  "dns-01",
                                  "-d",
                                  order.domain,
                                  "-d",
                                  "*." + order.domain,
                                  "--manual-auth-hook",
                                  hookDir + "/auth-hook.sh",
                                  "--manual-cleanup-hook",
                                  hookDir + "/cleanup-hook.sh",
                                  "--non-interactive",
                                  "--agree-tos",
                                  "--email",
                                  order.email};
    appendPreferredChain(argv);
    argv.emplace_back("--force-renewal");
    return argv;
}

Outcome<WildcardOrder> checkWildcardRequest(const obtainWildcardRequest& request) {
    if (!patterns::matches(patterns::domainNamePattern(), request.Domain)) {
        return refuse(400, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!isCertbotEmailSafe(request.Email)) {
        return refuse(400, "invalid email", "Ungültige E-Mail");
    }
    std::string_view zoneName = request.ZoneName;
    if (zoneName.ends_with('.')) zoneName.remove_suffix(1);
    if (!patterns::matches(patterns::domainNamePattern(), zoneName)) {
        return refuse(400, "invalid zone_name", "Ungültiger Zonen-Name");
    }
    std::string_view url = request.PdnsAPIURL;
    if (!url.starts_with("http") || holdsAny(url, scriptForbidden)) {
        return refuse(400, "invalid pdns_api_url", "Ungültige PowerDNS-URL");
    }
    if (holdsAny(request.PdnsAPIKey, scriptForbidden)) {
        return refuse(400, "invalid pdns_api_key", "Ungültiger PowerDNS-API-Key");
    }
    while (url.ends_with('/')) url.remove_suffix(1);
    return WildcardOrder{.domain = request.Domain,
                         .email = request.Email,
                         .apiURL = std::string(url),
                         .apiKey = request.PdnsAPIKey,
                         .zone = std::string(zoneName) + "."};
}

Outcome<WildcardCertificate> obtainWildcardCertificate(const WildcardOrder& order) {
    auto domainLock = domainLocks().lock(text::toLowerAscii(order.domain));
    auto obtained = obtainWildcardWithHooks(order);
    // Whatever the outcome, the hook directories of the domain that no lineage names go: this
    // request's after a failure, the one its certificate replaced after a success.
    removeUnnamedHookDirsOf(order.domain);
    return obtained;
}

void ObtainWildcardSSL(http::Context& ctx) {
    auto request = ctx.bindJson<obtainWildcardRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    auto order = checkWildcardRequest(*request);
    if (!order) return answerRefusal(ctx, order.error());
    auto certificate = obtainWildcardCertificate(*order);
    if (!certificate) return answerRefusal(ctx, certificate.error());
    ctx.envelope(200,
                 Json{{"domain", order->domain},
                      {"wildcard", certificate->wildcard},
                      {"cert_path", certificate->certPath},
                      {"key_path", certificate->keyPath},
                      {"expiry", certificate->expiry}},
                 nullptr, "Wildcard-SSL-Zertifikat erfolgreich ausgestellt");
}

}  // namespace tamrel::certdns

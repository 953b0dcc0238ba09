#include "certdns/dns/wildcard_cert.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <tuple>

#include "certdns/certs/certbot_email.hpp"
#include "certdns/dns/cert_lineage.hpp"
#include "certdns/dns/wildcard_hooks.hpp"
#include "core/exec/run.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

struct obtainWildcardRequest {
    std::string Domain;
    std::string Email;
    std::string PdnsAPIURL;
    std::string PdnsAPIKey;
    std::string ZoneName;

    static constexpr auto fields() {
        return std::tuple(requiredField("domain", &obtainWildcardRequest::Domain),
                          requiredField("email", &obtainWildcardRequest::Email),
                          requiredField("pdns_api_url", &obtainWildcardRequest::PdnsAPIURL),
                          requiredField("pdns_api_key", &obtainWildcardRequest::PdnsAPIKey),
                          requiredField("zone_name", &obtainWildcardRequest::ZoneName));
    }
};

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

}  // namespace

void ObtainWildcardSSL(http::Context& ctx) {
    auto request = ctx.bindJson<obtainWildcardRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    const std::string& domain = request->Domain;
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    std::string_view zoneName = request->ZoneName;
    if (zoneName.ends_with('.')) zoneName.remove_suffix(1);
    if (!patterns::matches(patterns::domainNamePattern(), zoneName)) {
        return ctx.envelope(400, nullptr, "invalid zone_name", "Ungültiger Zonen-Name");
    }
    std::string_view url = request->PdnsAPIURL;
    if (!url.starts_with("http") || holdsAny(url, scriptForbidden)) {
        return ctx.envelope(400, nullptr, "invalid pdns_api_url", "Ungültige PowerDNS-URL");
    }
    if (holdsAny(request->PdnsAPIKey, scriptForbidden)) {
        return ctx.envelope(400, nullptr, "invalid pdns_api_key", "Ungültiger PowerDNS-API-Key");
    }
    while (url.ends_with('/')) url.remove_suffix(1);
    std::string zone = std::string(zoneName) + ".";

    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));
    // Whatever the outcome, the hook directories of the domain that no lineage names go: this
    // request's after a failure, the one its certificate replaced after a success.
    auto answer = [&](int status, Json data, Json error, std::string_view message) {
        removeUnnamedHookDirsOf(domain);
        ctx.envelope(status, std::move(data), std::move(error), message);
    };

    auto dir = makeWildcardHookDir(domain);
    if (!dir) {
        return answer(500, nullptr, dir.error().text(),
                      "Temp-Verzeichnis konnte nicht erstellt werden");
    }
    const std::string keyFile = *dir + "/api-key.header";
    const std::string authHook = *dir + "/auth-hook.sh";
    const std::string cleanupHook = *dir + "/cleanup-hook.sh";
    auto written =
        fs::writeFile(keyFile, "X-API-Key: " + request->PdnsAPIKey + "\n", {.mode = 0600});
    if (written) {
        written = fs::writeFile(authHook, wildcardHookScript(std::string(url), zone, *dir, true),
                                {.mode = 0700});
    }
    if (!written) {
        return answer(500, nullptr, written.error().text(),
                      "Auth-Hook konnte nicht erstellt werden");
    }
    written = fs::writeFile(cleanupHook, wildcardHookScript(std::string(url), zone, *dir, false),
                            {.mode = 0700});
    if (!written) {
        return answer(500, nullptr, written.error().text(),
                      "Cleanup-Hook konnte nicht erstellt werden");
    }

    logInfo("starting wildcard SSL obtain", {{"domain", domain}, {"zone", zone}});
    std::string wildcard = "*." + domain;
    auto run = exec::run({"certbot",      "certonly",
                          "--manual",     "--preferred-challenges",
                          "dns-01",       "-d",
                          domain,         "-d",
                          wildcard,       "--manual-auth-hook",
                          authHook,       "--manual-cleanup-hook",
                          cleanupHook,    "--non-interactive",
                          "--agree-tos",  "--email",
                          request->Email, "--preferred-chain",
                          "ISRG Root X1", "--force-renewal"},
                         {.env = certbotEnvironment()});
    if (!run || !run->ok()) {
        std::string out = run ? run->out : "";
        std::string err = run ? run->err : "";
        std::string error =
            fmt::format("certbot wildcard failed: {}: {}",
                        run ? run->failure().text() : run.error().text(), text::trimSpace(err));
        logError("certbot wildcard SSL failed",
                 {{"error", error}, {"domain", domain}, {"stdout", out}});
        return answer(500, Json{{"stdout", out}, {"stderr", err}}, error,
                      "Wildcard-SSL-Zertifikat konnte nicht beantragt werden");
    }

    logInfo("wildcard SSL certificate obtained", {{"domain", domain}});
    std::string lineage = "/etc/letsencrypt/live/" + lineageFor(domain, {domain, wildcard});
    answer(200,
           Json{{"domain", domain},
                {"wildcard", wildcard},
                {"cert_path", lineage + "/fullchain.pem"},
                {"key_path", lineage + "/privkey.pem"},
                {"expiry", expiryDate()}},
           nullptr, "Wildcard-SSL-Zertifikat erfolgreich ausgestellt");
}

}  // namespace tamrel::certdns

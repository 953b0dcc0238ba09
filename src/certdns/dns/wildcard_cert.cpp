#include "certdns/dns/wildcard_cert.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "certdns/certs/certbot_email.hpp"
#include "certdns/dns/cert_lineage.hpp"
#include "core/exec/run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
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

// The hooks certbot runs for each name it validates. The address, the zone and the directory
// stand in single quotes (they hold none); curl reads the key from the header file. The domain and
// its wildcard are validated at the same record name and certbot asks the authority to check both
// only after both hooks ran, so the auth hook keeps every value given so far in the record set
// rather than replacing the first with the second.
std::string hookScript(const std::string& url, const std::string& zone, const std::string& dir,
                       bool auth) {
    std::string call = "curl -s -X PATCH '" + url + "/api/v1/servers/localhost/zones/" + zone +
                       "' -H 'Content-Type: application/json' -H @'" + dir +
                       "/api-key.header' --data-binary \"$body\" >/dev/null\n";
    if (!auth) {
        return "#!/bin/bash\n"
               "# Removes the DNS-01 challenge record again.\n"
               "record=\"_acme-challenge.${CERTBOT_DOMAIN}.\"\n"
               R"(body="{\"rrsets\":[{\"name\":\"$record\",\"type\":\"TXT\",\"ttl\":60,)"
               R"(\"changetype\":\"DELETE\",\"records\":[]}]}")"
               "\n" +
               call;
    }
    return "#!/bin/bash\n"
           "# Sets the DNS-01 challenge record of the name certbot validates.\n"
           "record=\"_acme-challenge.${CERTBOT_DOMAIN}.\"\n"
           "values='" +
           dir +
           "/challenge-values'\n"
           "printf '%s %s\\n' \"$record\" \"$CERTBOT_VALIDATION\" >>\"$values\"\n"
           "records=\n"
           "while read -r name value; do\n"
           "    [ \"$name\" = \"$record\" ] || continue\n"
           R"(    records="${records:+$records,}{\"content\":\"\\\"$value\\\"\",\"disabled\":false}")"
           "\n"
           "done <\"$values\"\n"
           R"(body="{\"rrsets\":[{\"name\":\"$record\",\"type\":\"TXT\",\"ttl\":60,)"
           R"(\"changetype\":\"REPLACE\",\"records\":[$records]}]}")"
           "\n" +
           call +
           "# Gives the record time to reach the name servers (DNS propagation).\n"
           "sleep 10\n";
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

// A fresh root-only directory for the hooks, removed with everything in it when it goes.
class HookDir {
  public:
    static Result<HookDir> make() {
        const char* tmp = std::getenv("TMPDIR");
        std::string path =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/acme-dns-hooks-XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) {
            return failf("mkdtemp {}: {}", path, std::strerror(errno));
        }
        return HookDir(std::move(path));
    }
    HookDir(HookDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    HookDir(const HookDir&) = delete;
    ~HookDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    explicit HookDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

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

    auto dir = HookDir::make();
    if (!dir) {
        return ctx.envelope(500, nullptr, dir.error().text(),
                            "Temp-Verzeichnis konnte nicht erstellt werden");
    }
    std::string keyFile = dir->file("api-key.header");
    std::string authHook = dir->file("auth-hook.sh");
    std::string cleanupHook = dir->file("cleanup-hook.sh");
    auto written =
        fs::writeFile(keyFile, "X-API-Key: " + request->PdnsAPIKey + "\n", {.mode = 0600});
    if (written) {
        written = fs::writeFile(authHook, hookScript(std::string(url), zone, dir->path(), true),
                                {.mode = 0700});
    }
    if (!written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Auth-Hook konnte nicht erstellt werden");
    }
    written = fs::writeFile(cleanupHook, hookScript(std::string(url), zone, dir->path(), false),
                            {.mode = 0700});
    if (!written) {
        return ctx.envelope(500, nullptr, written.error().text(),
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
        return ctx.envelope(500, Json{{"stdout", out}, {"stderr", err}}, error,
                            "Wildcard-SSL-Zertifikat konnte nicht beantragt werden");
    }

    logInfo("wildcard SSL certificate obtained", {{"domain", domain}});
    std::string lineage = "/etc/letsencrypt/live/" + lineageFor(domain, {domain, wildcard});
    ctx.envelope(200,
                 Json{{"domain", domain},
                      {"wildcard", wildcard},
                      {"cert_path", lineage + "/fullchain.pem"},
                      {"key_path", lineage + "/privkey.pem"},
                      {"expiry", expiryDate()}},
                 nullptr, "Wildcard-SSL-Zertifikat erfolgreich ausgestellt");
}

}  // namespace tamrel::certdns

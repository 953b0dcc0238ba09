// Wildcard certificates through certbot's DNS-01 hooks against the real PowerDNS and a local
// certificate authority (pebble) that validates by asking PowerDNS: the certificate covers the
// domain and its wildcard, the answer names the lineage that holds it (also when the domain's own
// lineage serves other names), the API key is on no command line, and the hooks live in a
// root-only directory as long as a lineage names them, so that neither a renewal nor a forced one
// ever runs a script another local user put in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/certchain/renewal_hooks.hpp"
#include "host/certdns/dns/powerdns.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

void startPebble() {
    shell(
        "mkdir -p /tmp/pebble && cd /tmp/pebble && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null && "
        "printf '{\"pebble\":{\"listenAddress\":\"127.0.0.1:14000\",\"managementListenAddress\":"
        "\"127.0.0.1:15000\",\"certificate\":\"cert.pem\",\"privateKey\":\"key.pem\","
        "\"httpPort\":5002,\"tlsPort\":5001}}' >cfg.json && "
        "{ PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 "
        "pebble -config cfg.json -dnsserver 127.0.0.1:53 </dev/null >pebble.log 2>&1 & } && "
        "mkdir -p /etc/letsencrypt && "
        "printf 'server = https://127.0.0.1:14000/dir\\nno-verify-ssl = true\\n' "
        ">/etc/letsencrypt/cli.ini");
    ASSERT_TRUE(wait::until(60s, [] {
        return runShell("curl -sfk https://127.0.0.1:14000/dir >/dev/null").status == 0;
    })) << runShell("cat /tmp/pebble/pebble.log").output;
}

// A zone in PowerDNS whose names point at this host, for validations over HTTP.
void makeZone(const std::string& zone) {
    HttpClient api(pdnsApi);
    std::string key = std::string("X-API-Key: ") + pdnsKey;
    Json a = Json::array({{{"content", "127.0.0.1"}, {"disabled", false}}});
    HttpResponse made = api.send(
        {.method = "POST",
         .path = "/api/v1/servers/localhost/zones",
         .json =
             Json{{"name", zone + "."},
                  {"kind", "Native"},
                  {"nameservers", Json::array({"ns1." + zone + "."})},
                  {"rrsets",
                   Json::array({{{"name", zone + "."}, {"type", "A"}, {"ttl", 60}, {"records", a}},
                                {{"name", "www." + zone + "."},
                                 {"type", "A"},
                                 {"ttl", 60},
                                 {"records", a}}})}},
         .headers = {key}});
    ASSERT_EQ(made.status, 201) << made.body;
}

std::string certificateNames(const std::string& path) {
    return runShell("openssl x509 -noout -ext subjectAltName -in " + path).output;
}

std::string dateIn90Days() {
    std::time_t at = std::time(nullptr) + 90 * 24 * 3600;
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

constexpr const char* hookTree = "/etc/tamrel/acme/hooks";

// The hook directories of `domain` ("<domain>-XXXXXX").
std::vector<std::string> hookDirsOf(const std::string& domain) {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(hookTree, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == domain.size() + 7 && name.starts_with(domain + "-")) {
            dirs.push_back(e.path().string());
        }
    }
    return dirs;
}

bool temporaryHookDirectories() {
    return runShell("ls -d /tmp/acme-dns-hooks-* 2>/dev/null").output != "";
}

std::string renewalFile(const std::string& lineage) {
    return "/etc/letsencrypt/renewal/" + lineage + ".conf";
}

// Watches, while a request runs, every process's command line and every hook script for `secret`.
class SecretWatch {
  public:
    explicit SecretWatch(std::string secret) : secret_(std::move(secret)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                look();
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~SecretWatch() {
        stop_ = true;
        thread_.join();
    }
    bool seen() const { return seen_; }
    bool sawScripts() const { return sawScripts_; }

  private:
    void look() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            std::string name = e.path().filename().string();
            if (name[0] < '0' || name[0] > '9') continue;
            check(e.path().string() + "/cmdline", false);
        }
        for (const std::string& dir : globDirs()) {
            check(dir + "/auth-hook.sh", true);
            check(dir + "/cleanup-hook.sh", true);
        }
    }
    static std::vector<std::string> globDirs() {
        std::vector<std::string> dirs;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(hookTree, ec)) {
            dirs.push_back(e.path().string());
        }
        return dirs;
    }
    void check(const std::string& path, bool script) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        std::stringstream text;
        text << in.rdbuf();
        if (script && !text.str().empty()) sawScripts_ = true;
        if (text.str().find(secret_) != std::string::npos) seen_ = true;
    }

    std::string secret_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> seen_ = false;
    std::atomic<bool> sawScripts_ = false;
    std::thread thread_;
};

class WildcardCertTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPowerDNS();
        startPebble();
        startAgent();
    }

    static Json request(const std::string& domain, const std::string& zone) {
        return {{"domain", domain},
                {"email", "admin@" + domain},
                {"pdns_api_url", std::string(pdnsApi) + "//"},
                {"pdns_api_key", pdnsKey},
                {"zone_name", zone}};
    }
    // certbot waits for the hooks' propagation pauses: longer than the default client waits on a
    // loaded machine.
    static HttpResponse slow(const std::string& method, const std::string& path,
                             const Json& body = Json::object()) {
        HttpClient patient(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        HttpRequest request{.method = method, .path = path};
        if (method != "DELETE") request.json = body;
        return patient.send(request);
    }
    static HttpResponse obtain(const Json& body) {
        return slow("POST", "/api/v1/ssl/obtain-wildcard", body);
    }
};

TEST_F(WildcardCertTest, RefusesBadValuesBeforeWritingAnything) {
    struct Case {
        std::string key;
        Json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"domain", "*.shop.test", "invalid domain"},
        {"email", "a b@shop.test", "invalid email"},
        {"email", "a$(id)@shop.test", "invalid email"},
        {"zone_name", "shop.test..", "invalid zone_name"},
        {"zone_name", "shop_test", "invalid zone_name"},
        {"pdns_api_url", "ftp://127.0.0.1:8081", "invalid pdns_api_url"},
        {"pdns_api_url", "http://127.0.0.1:8081/'x", "invalid pdns_api_url"},
        {"pdns_api_url", "http://127.0.0.1:8081/{x}", "invalid pdns_api_url"},
        {"pdns_api_key", "ab$c", "invalid pdns_api_key"},
        {"pdns_api_key", "a b", "invalid pdns_api_key"},
        {"pdns_api_key", "a\"b", "invalid pdns_api_key"},
    };
    for (const Case& c : cases) {
        Json body = request("shop.test", "shop.test");
        body[c.key] = c.value;
        HttpResponse r = obtain(body);
        EXPECT_EQ(r.status, 400) << c.key << "=" << c.value;
        EXPECT_EQ(r.json()["error"], c.error) << c.value;
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    Json keyless = request("shop.test", "shop.test");
    keyless["pdns_api_key"] = "";
    HttpResponse r = obtain(keyless);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Ungültige Anfrage");
    EXPECT_TRUE(hookDirsOf("shop.test").empty());
}

TEST_F(WildcardCertTest, CoversTheDomainAndItsWildcard) {
    makeZone("shop.test");
    HttpResponse r;
    bool keySeen = false;
    {
        SecretWatch watch(pdnsKey);
        r = obtain(request("shop.test", "shop.test"));
        keySeen = watch.seen();
        EXPECT_TRUE(watch.sawScripts());
    }
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(keySeen) << "the API key stood on a command line or in a hook script";
    EXPECT_EQ(r.json()["data"],
              (Json{{"domain", "shop.test"},
                    {"wildcard", "*.shop.test"},
                    {"cert_path", "/etc/letsencrypt/live/shop.test/fullchain.pem"},
                    {"key_path", "/etc/letsencrypt/live/shop.test/privkey.pem"},
                    {"expiry", dateIn90Days()}}));
    std::string names = certificateNames("/etc/letsencrypt/live/shop.test/cert.pem");
    EXPECT_THAT(names, HasSubstr("DNS:shop.test"));
    EXPECT_THAT(names, HasSubstr("DNS:*.shop.test"));
    // The cleanup hook took the challenge record away again.
    EXPECT_EQ(dig("_acme-challenge.shop.test", "TXT"), "");
    // The hooks stay for renewals, in a directory only root can enter, and the lineage names them.
    const auto dirs = hookDirsOf("shop.test");
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(modeOf(dirs[0]), 0700u);
    EXPECT_EQ(ownerOf(dirs[0]), 0u);
    EXPECT_EQ(modeOf(dirs[0] + "/api-key.header"), 0600u);
    EXPECT_THAT(fileText(renewalFile("shop.test")),
                HasSubstr("manual_auth_hook = " + dirs[0] + "/auth-hook.sh"));
    EXPECT_FALSE(temporaryHookDirectories());
}

TEST_F(WildcardCertTest, NamesTheLineageCertbotWroteBesideTheSitesOwn) {
    makeZone("site.test");
    // The site's certificate with its alias already holds the domain's own lineage.
    shell(
        "certbot certonly --standalone --http-01-port 5002 --non-interactive --agree-tos "
        "--email admin@site.test -d site.test -d www.site.test");
    HttpResponse r = obtain(request("site.test", "site.test."));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["cert_path"], "/etc/letsencrypt/live/site.test-0001/fullchain.pem");
    EXPECT_EQ(r.json()["data"]["key_path"], "/etc/letsencrypt/live/site.test-0001/privkey.pem");
    EXPECT_THAT(certificateNames("/etc/letsencrypt/live/site.test-0001/cert.pem"),
                HasSubstr("DNS:*.site.test"));
    EXPECT_THAT(certificateNames("/etc/letsencrypt/live/site.test/cert.pem"),
                Not(HasSubstr("*.site.test")));
}

TEST_F(WildcardCertTest, AFailedValidationAnswersWithCertbotsOutput) {
    // PowerDNS holds no such zone, so the hooks cannot set the challenge record.
    HttpResponse r = obtain(request("nozone.test", "nozone.test"));
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("certbot wildcard failed: exit status 1: "));
    EXPECT_EQ(r.json()["message"], "Wildcard-SSL-Zertifikat konnte nicht beantragt werden");
    EXPECT_THAT(r.json()["data"]["stdout"].get<std::string>(), HasSubstr("nozone.test"));
    EXPECT_TRUE(r.json()["data"]["stderr"].is_string());
    // No lineage names this request's hooks: they and the key are gone.
    EXPECT_TRUE(hookDirsOf("nozone.test").empty());
}

// A file any local user could have made runs, as root, only if certbot is handed its path.
constexpr const char* attackMarker = "/tmp/ran-as-root";
constexpr const char* attackerHook = "#!/bin/sh\nid -u > /tmp/ran-as-root\n";

// As the unprivileged user nobody: makes `dir` with both hooks, which leave the marker.
void plantHooksAsNobody(const std::string& dir) {
    shell(
        fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'mkdir -p {0} && "
                    "printf \"{1}\" > {0}/auth-hook.sh && printf \"{1}\" > {0}/cleanup-hook.sh && "
                    "chmod 755 {0}/auth-hook.sh {0}/cleanup-hook.sh'",
                    dir, attackerHook));
}

TEST_F(WildcardCertTest, RenewalsRunOnlyTheRootOnlyHooksAndTheyGoWithTheLineage) {
    makeZone("renew.test");
    HttpResponse r = obtain(request("renew.test", "renew.test"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto dirs = hookDirsOf("renew.test");
    ASSERT_EQ(dirs.size(), 1u);

    // Another user can put nothing beside the hooks.
    EXPECT_NE(runShell("setpriv --reuid=65534 --regid=65534 --clear-groups touch " + dirs[0] +
                       "/auth-hook.sh")
                  .status,
              0);
    const std::string before = runShell(
                                   "openssl x509 -noout -fingerprint -in "
                                   "/etc/letsencrypt/live/renew.test/cert.pem")
                                   .output;
    r = slow("POST", "/api/v1/ssl/force-renew", Json{{"domain", "renew.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(runShell("openssl x509 -noout -fingerprint -in "
                       "/etc/letsencrypt/live/renew.test/cert.pem")
                  .output,
              before);
    EXPECT_EQ(hookDirsOf("renew.test"), dirs);

    // A lineage of an earlier agent names hooks in a temporary directory that was removed after
    // its request; a local user makes it again.
    const std::string renewal = renewalFile("renew.test");
    shell(fmt::format("sed -i 's|{}|/tmp/acme-dns-hooks-old|' {}", dirs[0], renewal));
    plantHooksAsNobody("/tmp/acme-dns-hooks-old");
    r = slow("POST", "/api/v1/ssl/force-renew", Json{{"domain", "renew.test"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("/tmp/acme-dns-hooks-old/auth-hook.sh"));
    EXPECT_FALSE(std::filesystem::exists(attackMarker));

    // The start-up step takes those hook lines out, so the scheduled renewal fails on its own
    // rather than running the planted script.
    cleanupTemporaryRenewalHooks();
    EXPECT_THAT(fileText(renewal), Not(HasSubstr("acme-dns-hooks-old")));
    EXPECT_THAT(fileText(renewal), HasSubstr("[renewalparams]"));
    EXPECT_NE(runShell("certbot renew --cert-name renew.test --force-renewal --non-interactive "
                       "--no-random-sleep-on-renew")
                  .status,
              0);
    EXPECT_FALSE(std::filesystem::exists(attackMarker));
    // The directory the lineage no longer names goes at the domain's next request.
    r = obtain(request("renew.test", "renew.test"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto renewed = hookDirsOf("renew.test");
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_NE(renewed, dirs);
    EXPECT_THAT(fileText(renewal), HasSubstr(renewed[0] + "/auth-hook.sh"));

    // Deleting the lineage takes its hooks and key with it.
    r = slow("DELETE", "/api/v1/ssl/renew.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(hookDirsOf("renew.test").empty());
    EXPECT_FALSE(std::filesystem::exists(attackMarker));
}

}  // namespace
}  // namespace tamrel::test

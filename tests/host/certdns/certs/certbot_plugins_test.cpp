// The DNS-01 side of POST /api/v1/ssl/obtain through the running agent: which plugin install
// runs (apt-get and pip are the sandbox's recording fakes), the credentials checks and file, and
// the answers of each failure.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/pebble.hpp"
#include "support/site_pages.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sends DNS-01 requests to the agent while files under /run decide what it finds: which plugins
// certbot lists, and whether apt-get, pip or certbot itself fails. The tests then compare the
// answer with the recorded commands and the credentials file. The agent first looks for the
// plugin, installs it if it is missing, and checks the credentials after that. The control files
// outlive a test, so they are cleared before each test of the first suite and by hand in the
// second.
constexpr const char* aptLog = "/run/sandbox/apt-get.log";
constexpr const char* pipLog = "/run/pip-calls.log";

// python3 whose pip only records its arguments and the requirements file it is given.
constexpr const char* pythonWrapper = R"(#!/bin/sh
if [ "$1" = -m ] && [ "$2" = pip ]; then
    printf '%s\n' "$*" >>/run/pip-calls.log
    prev=
    for a in "$@"; do [ "$prev" = -r ] && cat "$a" >>/run/pip-calls.log; prev=$a; done
    if [ -e /run/pip-fail ]; then echo "ERROR: THESE PACKAGES DO NOT MATCH THE HASHES" >&2; exit 1; fi
    exit 0
fi
exec /usr/bin/python3 "$@"
)";

// The quoted EOF stops the shell from expanding $* and $@ while it writes the script. The script
// hands everything but "-m pip" to the real Python, so other Python programs keep working.
void installWrappers() {
    installCertbotWrapper();
    shell(std::string("cat > /run/sandbox/bin/python3 <<'EOF'\n") + pythonWrapper +
          "EOF\nchmod 755 /run/sandbox/bin/python3");
}

Json obtainBody(const std::string& method, const Json& creds = Json::object()) {
    return Json{{"domain", "dns.test"},
                {"email", "admin@dns.test"},
                {"validation_method", method},
                {"dns_credentials", creds}};
}

class CertbotPlugins : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        installWrappers();
        startAgent();
    }
    // The agent's own start-up installs are not the obtain's.
    void SetUp() override {
        // The pip log is not cleared here, so a check that it does not exist covers the time since
        // before the agent started.
        shell(std::string("rm -f /run/certbot-plugins /run/certbot-fail /run/pip-fail ") + aptLog);
    }

    static HttpResponse obtain(const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return slow.post("/api/v1/ssl/obtain", body);
    }
};

TEST_F(CertbotPlugins, AListedPluginRunsNoInstallAndChecksCredentialsAfterIt) {
    // The real certbot lists the installed RFC 2136 plugin.
    HttpResponse r = obtain(obtainBody("dns-rfc2136", {{"server", "127.0.0.1"}}));
    // The key name and secret are missing, and the answer is about them and not about the plugin,
    // so the plugin was found.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"data":null,"error":"rfc2136 requires server, key name and secret",)"
                      R"("message":"DNS-Zugangsdaten ungültig"})");
    EXPECT_THAT(fileText(aptLog), Not(HasSubstr("install")));
    EXPECT_FALSE(exists(pipLog));

    // This file replaces certbot's real plugin list, in the same "* name" form.
    shell("echo '* dns-hetzner' > /run/certbot-plugins");
    r = obtain(obtainBody("dns-hetzner", {{"api_token", "short"}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "hetzner API token missing or malformed");
}

TEST_F(CertbotPlugins, MissingPluginsInstallThroughAptOnlyWithoutAPin) {
    // The list names no DNS plugin and does not change when the fake apt-get succeeds, so the
    // plugin is still missing after the install.
    shell("echo '* webroot' > /run/certbot-plugins");
    HttpResponse r = obtain(obtainBody("dns-cloudflare", {{"api_token", "x"}}));
    EXPECT_EQ(r.status, 500);
    // The <nil> says that apt reported no error. The second literal needs the x delimiter because
    // its text contains a bracket followed by a quote, which would end a plain raw string.
    EXPECT_EQ(r.body, R"({"data":null,"error":"certbot plugin dns-cloudflare still unavailable )"
                      R"x(after install (apt python3-certbot-dns-cloudflare: <nil>)",)x"
                      R"("message":"DNS-Plugin für certbot nicht verfügbar"})");
    EXPECT_THAT(fileText(aptLog), HasSubstr("\tupdate\n"));
    EXPECT_THAT(fileText(aptLog), HasSubstr("\tinstall -y python3-certbot-dns-cloudflare\n"));

    shell("echo python3-certbot-dns-hetzner > /run/sandbox/apt-get.fail");
    // The token is as malformed as the one refused with 400 above, yet the answer is about the
    // plugin, which shows that credentials are checked later.
    r = obtain(obtainBody("dns-hetzner", {{"api_token", "x"}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("certbot plugin dns-hetzner still unavailable after install (apt "
                          "python3-certbot-dns-hetzner: exit status 100); pip not tried"));
    // Nothing unpinned is ever fetched: pip does not run at all.
    EXPECT_FALSE(exists(pipLog));
    // SetUp does not clear this file, and the pinned suite below expects apt to succeed for the
    // same package.
    shell("rm /run/sandbox/apt-get.fail");
}

TEST_F(CertbotPlugins, RequestChecksAndTheCredentialsFile) {
    struct Case {
        Json body;
        std::string answer;
    } cases[] = {
        {Json{{"domain", "dns.test"}, {"email", "a b@dns.test"}},
         R"({"data":null,"error":"invalid email","message":"Email contains invalid characters"})"},
        {Json{{"domain", "dns_test"}, {"email", "a@dns.test"}},
         R"({"data":null,"error":"invalid domain","message":"Domain contains invalid characters"})"},
        {obtainBody("HTTP"), R"({"data":null,"error":"unknown validation method: HTTP",)"
                             R"("message":"Unbekannte SSL-Validierungsmethode"})"},
        {Json{{"domain", "dns.test"}}, ""},
    };
    // A case with an empty answer checks the status alone.
    for (const Case& c : cases) {
        HttpResponse r = obtain(c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer);
        }
    }

    const Json creds{{"server", "127.0.0.1"},
                     {"name", "acme."},
                     {"secret", "c2VjcmV0c2VjcmV0"},
                     {"algorithm", "hmac-sha512"}};
    // The plugin is listed, so the request gets as far as writing the credentials file, and the
    // forced failure then stops certbot before it contacts any authority.
    shell("echo '* dns-rfc2136' > /run/certbot-plugins && touch /run/certbot-fail");
    HttpResponse r = obtain(obtainBody("dns-rfc2136", creds));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"],
              "certbot certonly failed: exit status 1: injected certbot failure");
    EXPECT_EQ(r.json()["message"], "SSL-Zertifikat konnte nicht beantragt werden");
    const std::string ini = "/etc/tamrel/acme/dns-dns.test.ini";
    // The request gives no port, so 53 is filled in, and hmac-sha512 is written in capitals.
    EXPECT_EQ(fileText(ini),
              "# managed by tamrel\ndns_rfc2136_server = 127.0.0.1\ndns_rfc2136_port = 53\n"
              "dns_rfc2136_name = acme.\ndns_rfc2136_secret = c2VjcmV0c2VjcmV0\n"
              "dns_rfc2136_algorithm = HMAC-SHA512\n");
    EXPECT_EQ(modeOf(ini), 0600u);
    EXPECT_EQ(modeOf("/etc/tamrel/acme"), 0700u);

    // A second request rewrites the file and keeps the mode it has.
    shell("chmod 0640 " + ini);
    Json port = creds;
    port["port"] = "5353";
    // The answer is ignored because certbot still fails; only the rewritten file matters.
    obtain(obtainBody("dns-rfc2136", port));
    EXPECT_THAT(fileText(ini), HasSubstr("dns_rfc2136_port = 5353\n"));
    // 0640 differs from the 0600 of a new file, so it can only have been kept.
    EXPECT_EQ(modeOf(ini), 0640u);
}

// With a pinned release configured, pip installs exactly that release in hash-checking mode.
class CertbotPinnedPip : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        installWrappers();
        // Two digests are given in one variable, separated by a comma, and each has the 64 hex
        // digits of a SHA-256.
        startAgent({.env = {{"CERTBOT_HETZNER_PIP_VERSION", "2.0.1"},
                            {"CERTBOT_HETZNER_PIP_SHA256",
                             std::string(64, 'a') + "," + std::string(64, 'b')}}});
    }
};

TEST_F(CertbotPinnedPip, InstallsThePinnedReleaseWithItsDigests) {
    shell("rm -f /run/pip-calls.log /run/pip-fail && echo '* webroot' > /run/certbot-plugins");
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
    HttpResponse r = slow.post("/api/v1/ssl/obtain", obtainBody("dns-hetzner"));
    // Both apt and pip succeed here, but the faked list still lacks the plugin, so the request
    // fails anyway.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"],
              "certbot plugin dns-hetzner still unavailable after install "
              "(apt python3-certbot-dns-hetzner: <nil>)");
    const std::string calls = fileText(pipLog);
    EXPECT_THAT(calls, HasSubstr("-m pip install --break-system-packages --require-hashes "
                                 "--no-input -r /"));
    // The comma-separated digests become one --hash option each. The fake pip copied the
    // requirements file into its log, so its content can be checked without knowing its path.
    EXPECT_THAT(calls,
                HasSubstr("certbot-dns-hetzner==2.0.1 --hash=sha256:" + std::string(64, 'a') +
                          " --hash=sha256:" + std::string(64, 'b') + "\n"));
    EXPECT_THAT(calls, Not(HasSubstr("--upgrade")));
    EXPECT_THAT(fileText(aptLog), HasSubstr("\tinstall -y python3-pip\n"));

    shell("touch /run/pip-fail");
    r = slow.post("/api/v1/ssl/obtain", obtainBody("dns-hetzner"));
    // When pip fails the wording changes, and pip's error output is passed on in the answer.
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("certbot plugin dns-hetzner unavailable via apt () and pip (exit "
                          "status 1: ERROR: THESE PACKAGES DO NOT MATCH THE HASHES)"));
}

}  // namespace
}  // namespace tamrel::test

// Site certificates through the running agent with the real certbot against pebble as the
// certificate authority: HTTP-01 issuance through the central webroot (made again when missing)
// and its reuse, forced renewal served at once, revocation and deletion with the site vhost pointed
// at its fallback pair first.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/pebble.hpp"
#include "support/served_tls.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* lineage = "/etc/letsencrypt/live/le.test";
constexpr const char* vhostPath = "/etc/nginx/sites-enabled/alice-le.test.conf";

void expectServed(const std::string& file) {
    const std::string want = fingerprintOf(file);
    EXPECT_TRUE(wait::until(30s, [&] { return servedFingerprint("le.test") == want; }))
        << "serves " << servedFingerprint("le.test") << " instead of " << want << " (" << file
        << ")";
}

class CertbotLineage : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startPebble();
        shell("printf '127.0.0.1\\tle.test\\n' >> /etc/hosts");
        startWebServer();
        startAgent({.env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}});
    }

    static HttpResponse call(const std::string& method, const std::string& path,
                             const Json& body = Json::object()) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        HttpRequest request{.method = method, .path = path};
        if (method != "DELETE") request.json = body;
        return slow.send(request);
    }

    static HttpResponse obtain() {
        return call("POST", "/api/v1/ssl/obtain",
                    Json{{"domain", "le.test"}, {"email", "admin@le.test"}});
    }

    // Renders the site's vhost again, which picks the lineage up when it exists.
    static void rerenderSite() {
        HttpResponse r = call(
            "PUT", "/api/v1/sites/alice/reconfigure",
            Json{{"domain", "le.test"}, {"document_root", "public_html"}, {"php_version", "8.2"}});
        ASSERT_EQ(r.status, 200) << r.body;
    }
};

TEST_F(CertbotLineage, IssueReuseRenewRevokeAndDelete) {
    mustCreateSite(siteBody("alice", "le.test"));

    // HTTP-01 through the central webroot, the lineage named after the domain. A missing
    // webroot is made again rather than replaced by the customer's document root.
    shell("rm -rf /var/lib/tamrel/acme-webroot");
    HttpResponse r = obtain();
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(modeOf("/var/lib/tamrel/acme-webroot"), 0755u);
    EXPECT_EQ(ownerOf("/var/lib/tamrel/acme-webroot"), 0u);
    EXPECT_FALSE(exists("/var/www/customers/alice/public_html/.well-known"));
    EXPECT_EQ(r.body, R"({"data":{"domain":"le.test"},"error":null,)"
                      R"("message":"SSL certificate obtained successfully"})");
    EXPECT_THAT(certbotCalls(),
                ::testing::ElementsAre(
                    "certonly --non-interactive --agree-tos --email admin@le.test --webroot -w "
                    "/var/lib/tamrel/acme-webroot -d le.test --expand --cert-name le.test "
                    "--preferred-chain ISRG Root X1"));
    ASSERT_TRUE(exists(std::string(lineage) + "/fullchain.pem"));

    // Covered for more than 30 days: no certbot run.
    r = obtain();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"domain", "le.test"}, {"reused", true}}));
    EXPECT_EQ(certbotCalls().size(), 1u);

    rerenderSite();
    ASSERT_THAT(fileText(vhostPath), HasSubstr(std::string(lineage) + "/fullchain.pem"));
    expectServed(std::string(lineage) + "/cert.pem");

    const std::string firstCert = fingerprintOf(std::string(lineage) + "/cert.pem");
    r = call("POST", "/api/v1/ssl/force-renew", Json{{"domain", "le.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Zertifikat neu ausgestellt");
    EXPECT_NE(fingerprintOf(std::string(lineage) + "/cert.pem"), firstCert);
    // Served without any later reload.
    expectServed(std::string(lineage) + "/cert.pem");
    r = call("POST", "/api/v1/ssl/force-renew", Json{{"domain", "none.test"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "cert_not_found");

    // While the panel's snippet names the lineage it stays, and certbot is not asked.
    shell(std::string("printf 'ssl_certificate     ") + lineage +
          "/fullchain.pem;\\n' > /etc/nginx/conf.d/panel-ssl.conf");
    const size_t callsBefore = certbotCalls().size();
    for (const auto& [method, path] :
         {std::pair{"POST", "/api/v1/ssl/revoke"}, std::pair{"DELETE", "/api/v1/ssl/le.test"}}) {
        r = call(method, path, Json{{"domain", "le.test"}});
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("/etc/nginx/conf.d/panel-ssl.conf"));
    }
    EXPECT_EQ(certbotCalls().size(), callsBefore);
    EXPECT_TRUE(exists(std::string(lineage) + "/fullchain.pem"));
    shell("rm /etc/nginx/conf.d/panel-ssl.conf");

    // A failed certbot run leaves the vhost as it was, byte for byte.
    const std::string vhostBefore = fileText(vhostPath);
    shell(std::string("touch ") + certbotFailFlag);
    r = call("POST", "/api/v1/ssl/revoke", Json{{"domain", "le.test"}});
    shell(std::string("rm ") + certbotFailFlag);
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "certbot revoke failed: exit status 1: injected certbot failure");
    EXPECT_EQ(fileText(vhostPath), vhostBefore);

    // Revoked: the vhost serves the fallback pair and nginx still accepts its configuration.
    r = call("POST", "/api/v1/ssl/revoke", Json{{"domain", "le.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"domain":"le.test"},"error":null,)"
                      R"("message":"SSL certificate revoked successfully"})");
    EXPECT_FALSE(exists(lineage));
    EXPECT_THAT(fileText(vhostPath), Not(HasSubstr(lineage)));
    EXPECT_EQ(runShell("nginx -t").status, 0) << runShell("nginx -t").output;
    expectServed("/etc/ssl/certs/ssl-cert-snakeoil.pem");

    // Issued again, then deleted the same way.
    r = obtain();
    ASSERT_EQ(r.status, 200) << r.body;
    rerenderSite();
    expectServed(std::string(lineage) + "/cert.pem");
    r = call("DELETE", "/api/v1/ssl/le.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"data":null,"error":null,"message":"SSL certificate deleted successfully"})");
    EXPECT_FALSE(exists(lineage));
    EXPECT_EQ(runShell("nginx -t").status, 0);
    expectServed("/etc/ssl/certs/ssl-cert-snakeoil.pem");

    r = call("DELETE", "/api/v1/ssl/le.test");
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("certbot delete failed: "));
}

}  // namespace
}  // namespace tamrel::test

// A customer's own certificate through the running agent: written after its checks, switched
// into the site vhost and served by real nginx, or put back whole when nginx refuses the change.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The page served over HTTPS for `host`, trusting only `caFile`: an answer proves nginx serves
// that very certificate.
std::string httpsPage(const std::string& host, const std::string& caFile) {
    // --resolve sends port 443 of `host` to this machine without any DNS entry, while the TLS name
    // and the Host header still carry the real name. No status is checked: when the handshake
    // fails, -s keeps curl quiet and the page comes back empty, so callers look for text in it.
    // Both arguments go into the shell unquoted and must be plain words.
    return runShell("curl -s --cacert " + caFile + " --resolve " + host +
                    ":443:127.0.0.1 https://" + host + "/")
        .output;
}

class CustomCert : public SiteSuite {
  protected:
    // Hands the answer back unchecked, because the refusal tests need the 4xx and 5xx answers as
    // well. Each call opens its own client with a 300 second timeout for the slow install route.
    static HttpResponse install(const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return slow.post("/api/v1/ssl/install-custom", body);
    }
    // GoogleTest builds a new fixture object for each test, so no test finds the PEM files of
    // another.
    TempDir dir;
};

TEST_F(CustomCert, SwitchesAPHPSiteToHTTPSKeepingItsAccessLists) {
    mustCreateSite(siteBody("alice", "shop.test"));
    Json access{{"domain", "shop.test"},
                {"document_root", "public_html"},
                {"php_version", "8.2"},
                {"deny_ips", {"192.0.2.9"}},
                {"allow_ips", {"127.0.0.1"}}};
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
    ASSERT_EQ(slow.put("/api/v1/sites/alice/reconfigure", access).status, 200);

    TestPem pem = makeTestPem(dir.path(), "shop.test");
    // Made independently of the first certificate. The test needs a second PEM block to follow the
    // first, not a real issuer.
    TestPem chain = makeTestPem(dir.path(), "intermediate.test");
    HttpResponse r = install(Json{{"domain", "shop.test"},
                                  {"cert_pem", pem.cert},
                                  {"key_pem", pem.key},
                                  {"chain_pem", chain.cert}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared as raw text, so the order of the keys and the explicit null count too.
    EXPECT_EQ(r.body, R"({"data":{"domain":"shop.test"},"error":null,)"
                      R"("message":"Custom SSL-Zertifikat erfolgreich installiert"})");
    const std::string certDir = "/etc/ssl/certs/custom/shop.test";
    // The site's own certificate must come first: nginx pairs the private key with the first
    // certificate in the file and sends the rest as the chain.
    EXPECT_EQ(fileText(certDir + "/fullchain.pem"), pem.cert + "\n" + chain.cert);
    EXPECT_EQ(modeOf(certDir + "/privkey.pem"), 0600u);
    EXPECT_EQ(modeOf(certDir), 0700u);

    const std::string vhost = fileText("/etc/nginx/sites-enabled/alice-shop.test.conf");
    EXPECT_THAT(vhost, HasSubstr("server_name shop.test www.shop.test;"));
    EXPECT_THAT(vhost, HasSubstr("ssl_certificate " + certDir + "/fullchain.pem;"));
    EXPECT_THAT(vhost, HasSubstr("root /var/www/customers/alice/public_html;"));
    // The socket name is built from PHP version and customer, so this line shows that the 8.2 set
    // by the reconfigure survived the switch.
    EXPECT_THAT(vhost, HasSubstr("fastcgi_pass unix:/run/php/php8.2-fpm-alice.sock;"));
    EXPECT_THAT(vhost, HasSubstr("    deny 192.0.2.9;\n    allow 127.0.0.1;\n    deny all;\n"));

    // A reload returns before the new workers have taken over, so the page is polled for up to 20
    // seconds. The request after << runs only on failure and shows what was served instead.
    EXPECT_TRUE(wait::until(20s, [&] {
        return httpsPage("shop.test", certDir + "/fullchain.pem").find("Willkommen!") !=
               std::string::npos;
    })) << httpsPage("shop.test", certDir + "/fullchain.pem");
    EXPECT_EQ(runShell("nginx -t").status, 0);

    // The same chain again is not appended twice.
    r = install(Json{{"domain", "shop.test"},
                     {"cert_pem", pem.cert + "\n" + chain.cert},
                     {"key_pem", pem.key},
                     {"chain_pem", chain.cert}});
    ASSERT_EQ(r.status, 200) << r.body;
    // This time cert_pem already holds both certificates. Simply appending chain_pem would give
    // certificate, chain, chain; the file must equal the one from the first install.
    EXPECT_EQ(fileText(certDir + "/fullchain.pem"), pem.cert + "\n" + chain.cert);
}

// The certificate's vhost also serves the www name: one another customer's site serves is
// refused, and the pair and the vhost stay as they were.
TEST_F(CustomCert, RefusesAWwwNameAnotherCustomerServes) {
    mustCreateSite(siteBody("dora", "dora.test"));
    mustCreateSite(siteBody("emil", "www.dora.test"));
    const std::string vhost = "/etc/nginx/sites-enabled/dora-dora.test.conf";
    // Taken after both sites exist, so a later difference can only come from the install.
    const std::string before = fileText(vhost);

    TestPem pem = makeTestPem(dir.path(), "dora.test");
    HttpResponse r =
        install(Json{{"domain", "dora.test"}, {"cert_pem", pem.cert}, {"key_pem", pem.key}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"],
              "domain www.dora.test is already served by the site of customer emil "
              "(/etc/nginx/sites-enabled/emil-www.dora.test.conf)");
    EXPECT_EQ(fileText(vhost), before);
    // The domain had no custom pair before, so "as they were" means that neither file exists.
    EXPECT_FALSE(exists("/etc/ssl/certs/custom/dora.test/fullchain.pem"));
    EXPECT_FALSE(exists("/etc/ssl/certs/custom/dora.test/privkey.pem"));
}

// No site is created for one.test, yet each answer is a 400 about the input rather than the 500
// for a missing vhost: the pair is checked before the vhost is looked up.
TEST_F(CustomCert, RefusesPairsNginxCouldNotLoadWritingNothing) {
    TestPem one = makeTestPem(dir.path(), "one.test");
    TestPem two = makeTestPem(dir.path(), "two.test");
    TestPem weak = makeRSATestPem(dir.path(), "weak", 1024);
    // Each case spoils one thing, so the error text tells which check answered. The certificate
    // given as key is readable PEM without a private key, and the weak pair does match, which
    // leaves its size as the only reason to refuse it.
    struct Case {
        Json body;
        std::string error;
    } cases[] = {
        {Json{{"domain", "one.test"}, {"cert_pem", one.cert}, {"key_pem", two.key}},
         "key_pem does not match cert_pem"},
        {Json{{"domain", "one.test"}, {"cert_pem", one.cert}, {"key_pem", one.cert}},
         "invalid key_pem"},
        {Json{{"domain", "one.test"}, {"cert_pem", "hello"}, {"key_pem", one.key}},
         "invalid cert_pem"},
        {Json{{"domain", "one.test"},
              {"cert_pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
              {"key_pem", one.key}},
         "invalid cert_pem"},
        {Json{{"domain", "../one.test"}, {"cert_pem", one.cert}, {"key_pem", one.key}},
         "invalid domain"},
        {Json{{"domain", "one.test"}, {"cert_pem", weak.cert}, {"key_pem", weak.key}},
         "key_pem is an RSA key of 1024 bits; at least 2048 are required"},
    };
    for (const Case& c : cases) {
        HttpResponse r = install(c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << r.body;
    }
    // The directory itself must be absent, not just the two files in it.
    EXPECT_FALSE(exists("/etc/ssl/certs/custom/one.test"));
}

// A vhost nginx refuses is back byte for byte, and so is the pair the site had before.
TEST_F(CustomCert, RefusedVhostPutsVhostAndPreviousPairBack) {
    // A PHP site's vhost written by hand, without the error-page include the new block names;
    // the customer has no error-page file, so nginx refuses the new text.
    const std::string path = "/etc/nginx/sites-enabled/bob-refused.test.conf";
    // The quoted 'EOF' keeps the shell from touching the text, so the backslash and the $ of the
    // PHP location reach the file as written.
    shell("mkdir -p /var/www/customers/bob/public_html && cat > " + path +
          " <<'EOF'\n"
          "server {\n    listen 80;\n    server_name refused.test;\n"
          "    root /var/www/customers/bob/public_html;\n"
          "    location ~ \\.php$ {\n        fastcgi_pass unix:/run/php/php8.2-fpm-bob.sock;\n    "
          "}\n}\n"
          "EOF");
    // Put where the agent keeps custom pairs, so the install overwrites a real pair and the way
    // back has something to restore.
    TestCert before =
        makeTestCert("/etc/ssl/certs/custom/refused.test", "refused.test", {"refused.test"});
    const std::string oldVhost = fileText(path);
    const std::string oldCert = fileText(before.certPath);
    const std::string oldKey = fileText(before.keyPath);

    TestPem pem = makeTestPem(dir.path(), "refused.test");
    HttpResponse r =
        install(Json{{"domain", "refused.test"}, {"cert_pem", pem.cert}, {"key_pem", pem.key}});
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Webserver-Reload fehlgeschlagen");
    // The error passes on nginx's own complaint, which names the missing include; that proves the
    // refusal came from the cause set up above.
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("errordocs.d/bob.conf"));
    EXPECT_EQ(fileText(path), oldVhost);
    EXPECT_EQ(fileText(before.certPath), oldCert);
    EXPECT_EQ(fileText(before.keyPath), oldKey);
    // The files on disk must load again, or the next reload for any other site would fail too.
    EXPECT_EQ(runShell("nginx -t").status, 0);

    // Without a PHP FastCGI line there is nothing to switch: the vhost stays as it was.
    shell("sed -i '/fastcgi_pass/d' " + path);
    // Read again after sed has removed the line; oldVhost no longer describes the file.
    const std::string staticVhost = fileText(path);
    r = install(Json{{"domain", "refused.test"}, {"cert_pem", pem.cert}, {"key_pem", pem.key}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "could not parse vhost");
    EXPECT_EQ(fileText(path), staticVhost);

    // No vhost was ever written for this name, which is told apart from an unreadable one by its
    // own message.
    r = install(Json{{"domain", "novhost.test"}, {"cert_pem", pem.cert}, {"key_pem", pem.key}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "Nginx-Vhost nicht gefunden");
}

}  // namespace
}  // namespace tamrel::test

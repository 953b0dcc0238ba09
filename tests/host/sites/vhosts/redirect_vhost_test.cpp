// Redirect vhosts and the removal of one site vhost through the running agent, served by real
// nginx.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The status and Location nginx answers for `url` reached at 127.0.0.1.
std::string redirectOf(const std::string& host, const std::string& scheme) {
    // curl's --resolve entry holds for one host and port pair, so the port has to be the scheme's
    // default; with another one curl would look the .test name up in DNS.
    const std::string port = scheme == "https" ? "443" : "80";
    // Without -L curl reports the first answer and does not follow it, and -k accepts the
    // self-signed certificate. A redirect to a fixed address drops "/page?q=1", one that keeps the
    // request's URI shows it. An answer with no Location leaves the code and a trailing space.
    return runShell("curl -sk -o /dev/null -w '%{http_code} %{redirect_url}' --resolve " + host +
                    ":" + port + ":127.0.0.1 " + scheme + "://" + host + "/page?q=1")
        .output;
}

// Polls because nginx reloads in the background: for a moment after the agent's answer a worker
// with the former configuration can still take the request. Once the wanted answer is seen, the
// old workers are waited out too, so that a later request does not land on one of them.
void waitForRedirect(const std::string& host, const std::string& scheme, const std::string& want) {
    if (wait::until(20s, [&] { return redirectOf(host, scheme) == want; })) {
        waitForOldNginxWorkersToStopAccepting();
        return;
    }
    // Asks once more, so the answer printed can differ from the last one polled. The failure is
    // not fatal; the calling test goes on.
    ADD_FAILURE() << scheme << "://" << host << " answers " << redirectOf(host, scheme);
}

// The web server and the agent are started once for the whole suite, and this class cleans nothing
// up between tests. Each test therefore works with domains and customers of its own.
class RedirectVhost : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        // sd_booted() takes this directory as the sign that systemd is running, so it is there
        // before the agent starts.
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
    }
};

TEST_F(RedirectVhost, AnswersWithItsStatusAndLocationOverHTTPAndHTTPS) {
    HttpResponse r =
        client->post("/api/v1/redirect-vhost", Json{{"domain", "old.test"},
                                                    {"aliases", {"www.old.test"}},
                                                    {"redirect_url", "https://new.test/landing"},
                                                    {"redirect_type", 302}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"data":{"domain":"old.test"},"error":null,"message":"Redirect-Vhost erstellt"})");
    // readlink prints nothing for a regular file, so this also proves that the enabled entry is a
    // symlink, with an absolute target.
    EXPECT_EQ(runShell("readlink /etc/nginx/sites-enabled/old.test.conf").output,
              "/etc/nginx/sites-available/old.test.conf\n");
    EXPECT_THAT(fileText("/etc/nginx/sites-available/old.test.conf"),
                HasSubstr("server_name old.test www.old.test;"));
    // Asks for the alias rather than the domain, which shows that both names are served.
    waitForRedirect("www.old.test", "http", "302 https://new.test/landing");

    // With ssl_enabled and no certificate: the snakeoil pair, port 80 forwards to HTTPS.
    r = client->post(
        "/api/v1/redirect-vhost",
        Json{{"domain", "old.test"}, {"redirect_url", "https://new.test/"}, {"ssl_enabled", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(fileText("/etc/nginx/sites-available/old.test.conf"),
                HasSubstr("ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;"));
    waitForRedirect("old.test", "http", "301 https://old.test/page?q=1");
    // No redirect_type was sent this time, so the 301 is the default.
    waitForRedirect("old.test", "https", "301 https://new.test/");

    r = client->del("/api/v1/redirect-vhost/old.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/old.test.conf"));
    EXPECT_FALSE(exists("/etc/nginx/sites-available/old.test.conf"));
    // Deleting a redirect that is already gone is answered as a success, so a caller can repeat
    // the request.
    r = client->del("/api/v1/redirect-vhost/old.test");
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Redirect-Vhost gelöscht"})");
}

// A value that could end its directive or open a block is refused and nothing is written.
TEST_F(RedirectVhost, RefusesValuesThatLeaveTheirDirective) {
    const Json cases[] = {
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/;return 200"}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/ x"}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/\"x"}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/}"}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/"}, {"aliases", {"a{"}}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/"}, {"aliases", {"'a"}}},
        Json{{"domain", "bad.test"}, {"redirect_url", "https://x.test/"}, {"aliases", {""}}},
    };
    for (const Json& body : cases) {
        HttpResponse r = client->post("/api/v1/redirect-vhost", body);
        EXPECT_EQ(r.status, 400) << body.dump() << r.body;
        EXPECT_THAT(r.body, HasSubstr("Ungültige Anfrage"));
    }
    // A bad domain has an answer of its own, distinct from the general one for the other fields.
    HttpResponse r =
        client->post("/api/v1/redirect-vhost", Json{{"domain", "a b"}, {"redirect_url", "x"}});
    EXPECT_EQ(r.body,
              R"({"data":null,"error":"invalid domain","message":"Ungültiger Domain-Name"})");
    // All the cases above use bad.test, so these two checks cover the whole loop.
    EXPECT_FALSE(exists("/etc/nginx/sites-available/bad.test.conf"));
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/bad.test.conf"));
}

// A redirect belongs to no customer: it may neither take a customer's name nor a vhost file
// name of a customer's site ("<user>-<domain>.conf" of bob's bob.example is the file of a
// redirect for "bob-bob.example"), and a site may not take the file of a redirect.
TEST_F(RedirectVhost, NeverTakesAnotherSitesNameOrVhostFile) {
    mustCreateSite(siteBody("bob", "bob.example"));
    const std::string bobVhost = "/etc/nginx/sites-enabled/bob-bob.example.conf";
    const std::string bobText = fileText(bobVhost);
    // The last two spell bob's domain differently, in capitals and with the trailing dot of an
    // absolute DNS name, the latter as an alias. A plain string comparison would let both through.
    const Json taken[] = {
        Json{{"domain", "bob-bob.example"}, {"redirect_url", "https://x.test/"}},
        Json{{"domain", "BOB.example"}, {"redirect_url", "https://x.test/"}},
        Json{{"domain", "free.test"},
             {"aliases", {"bob.example."}},
             {"redirect_url", "https://x.test/"}},
    };
    for (const Json& body : taken) {
        HttpResponse r = client->post("/api/v1/redirect-vhost", body);
        EXPECT_EQ(r.status, 409) << body.dump() << r.body;
    }
    // The indexes depend on the order of `taken`: 0 is the file clash, 1 the domain clash. Posting
    // them again works because a refusal changes nothing.
    EXPECT_THAT(client->post("/api/v1/redirect-vhost", taken[0]).json()["error"].get<std::string>(),
                HasSubstr("vhost file " + bobVhost + " belongs to customer bob"));
    EXPECT_THAT(client->post("/api/v1/redirect-vhost", taken[1]).json()["error"].get<std::string>(),
                HasSubstr("domain BOB.example is already served by the site of customer bob"));
    // Deleting the redirect "bob-bob.example" would aim at the very path of bob's vhost, so it has
    // to be refused as well.
    HttpResponse r = client->del("/api/v1/redirect-vhost/bob-bob.example");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(fileText(bobVhost), bobText);
    EXPECT_FALSE(exists("/etc/nginx/sites-available/free.test.conf"));
    EXPECT_FALSE(exists("/etc/nginx/sites-available/bob-bob.example.conf"));
    waitForSite("bob.example");

    // The other way round: the redirect was there first.
    ASSERT_EQ(client
                  ->post("/api/v1/redirect-vhost",
                         Json{{"domain", "carl-shop.test"}, {"redirect_url", "https://x.test/"}})
                  .status,
              200);
    // Customer carl with shop.test needs carl-shop.test.conf, the file the redirect for
    // "carl-shop.test" already holds.
    r = createSite(siteBody("carl", "shop.test"));
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_THAT(r.body,
                HasSubstr("carl-shop.test.conf was not written by the agent for customer carl"));
    EXPECT_EQ(runShell("readlink /etc/nginx/sites-enabled/carl-shop.test.conf").output,
              "/etc/nginx/sites-available/carl-shop.test.conf\n");
}

// Removing a site vhost removes it and its ".disabled" copy and nothing else.
TEST_F(RedirectVhost, RemoveVhostTakesOnlyThatVhost) {
    mustCreateSite(siteBody("ann", "ann.test"));
    Json two = siteBody("ann", "two.test");
    two["document_root"] = "two";
    mustCreateSite(two);
    const std::string vhost = "/etc/nginx/sites-enabled/ann-ann.test.conf";
    // Both extra files begin with the vhost's full name, so a removal by prefix would take the
    // backup along with the ".disabled" copy.
    shell("cp " + vhost + " " + vhost + ".disabled && echo saved >" + vhost + ".suspended-backup");

    HttpResponse r = client->del("/api/v1/sites/ann/vhost/ann.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Vhost removed"})");
    EXPECT_FALSE(exists(vhost));
    EXPECT_FALSE(exists(vhost + ".disabled"));
    EXPECT_TRUE(exists(vhost + ".suspended-backup"));
    // The other site's vhost shares the "ann-" prefix and must stay, as must the customer's files.
    EXPECT_TRUE(exists("/etc/nginx/sites-enabled/ann-two.test.conf"));
    EXPECT_TRUE(exists("/var/www/customers/ann/public_html"));
    waitForSite("two.test");

    r = client->del("/api/v1/sites/ann/vhost/a;b");
    EXPECT_EQ(r.body, R"({"data":null,"error":"invalid parameters","message":""})");
}

}  // namespace
}  // namespace tamrel::test

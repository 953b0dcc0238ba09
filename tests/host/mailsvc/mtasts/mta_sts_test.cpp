// A mail domain's MTA-STS policy host through the running agent: the policy file, the port-80
// vhost that lets pebble reach the ACME challenge, the certificate, the HTTPS vhost that serves
// the policy, and the removal.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "mailsvc/mtasts/mta_sts.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/pebble.hpp"
#include "support/served_tls.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace mtasts = mailsvc::mtasts;

constexpr const char* vhostPath = "/etc/nginx/sites-enabled/09-tamrel-mta-sts-mail.test.conf";
constexpr const char* policyPath = "/var/lib/tamrel/mta-sts/mail.test.txt";

// The tests share one pebble, nginx and agent, so each has to put back what it breaks: a stray
// nginx file or a replaced certbot would make the following requests fail.
class MtaSts : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPebble();
        // The policy hosts must resolve to this machine, where nginx answers both the challenge
        // and the HTTPS fetches.
        shell("printf '127.0.0.1\\tmta-sts.mail.test mta-sts.nocert.test\\n' >> /etc/hosts");
        setUpWebGlobals();
        shell("rm -f /etc/nginx/sites-enabled/default /etc/nginx/sites-enabled/default.conf");
        shell("systemctl start nginx");
        // certbot's Python HTTP library reads its trusted roots from this variable. It is set on
        // the agent so that the certbot it starts inherits it and accepts pebble's own
        // certificate.
        startAgent({.env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}});
    }

    // The answer comes only after certbot has finished, so these calls use a client of their own
    // with a timeout of ten minutes.
    static HttpResponse call(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = path, .json = body});
    }
    static HttpResponse enable(const Json& body) { return call("/api/v1/ssl/mta-sts", body); }
    static HttpResponse disable(const Json& body) {
        return call("/api/v1/ssl/mta-sts/disable", body);
    }
};

TEST_F(MtaSts, RefusesBadInputAndOtherCustomersNamesBeforeAnythingIsWritten) {
    struct Case {
        const char* path;
        Json body;
        int status;
        // A std::string, unlike its neighbours, because the conflict text is put together with the
        // site's path at run time.
        std::string error;
        const char* message;
    };
    shell("useradd -r -M -s /bin/false -d /var/www/customers/carol carol");
    const std::string site = "/etc/nginx/sites-enabled/carol-taken.test.conf";
    // The server name is written in capitals and the expected error in lower case: the search for
    // a name already in use must ignore case.
    put(site,
        "# Managed by tamrel Sitedesk — site taken.test of carol; rewritten on every change.\n"
        "server {\n    listen 80;\n    server_name taken.test MTA-STS.Taken.test;\n"
        "    location / { return 404; }\n}\n");
    // A valid list, so that the cases using it can fail only for their other field.
    const Json mx = Json::array({"mx.mail.test"});
    // An empty MX entry is refused, not skipped, and a bad one is quoted back unchanged, even with
    // a line break in it. A missing domain is a missing field when enabling, but an invalid domain
    // when disabling.
    for (const Case& c : {
             Case{"/api/v1/ssl/mta-sts", Json{{"mx", mx}}, 400, R"(field "domain" is required)",
                  "Ungültige Anfrage"},
             Case{"/api/v1/ssl/mta-sts", Json{{"domain", "mail.test;"}, {"mx", mx}}, 400,
                  "invalid domain", "Ungültige Domain"},
             Case{"/api/v1/ssl/mta-sts",
                  Json{{"domain", "mail.test"}, {"email", "a@b.test;x"}, {"mx", mx}}, 400,
                  "invalid email", "Ungültige E-Mail"},
             Case{"/api/v1/ssl/mta-sts", Json{{"domain", "mail.test"}}, 400, "no mx",
                  "Mindestens ein MX-Host erforderlich"},
             Case{"/api/v1/ssl/mta-sts",
                  Json{{"domain", "mail.test"}, {"mx", Json::array({"mx.mail.test", "a b"})}}, 400,
                  "invalid mx: a b", "Ungültiger MX-Host"},
             Case{"/api/v1/ssl/mta-sts", Json{{"domain", "mail.test"}, {"mx", Json::array({""})}},
                  400, "invalid mx: ", "Ungültiger MX-Host"},
             Case{"/api/v1/ssl/mta-sts",
                  Json{{"domain", "mail.test"}, {"mx", Json::array({"mx.test\n}"})}}, 400,
                  "invalid mx: mx.test\n}", "Ungültiger MX-Host"},
             Case{"/api/v1/ssl/mta-sts", Json{{"domain", "taken.test"}, {"mx", mx}}, 409,
                  "domain mta-sts.taken.test is already served by the site of customer carol (" +
                      site + ")",
                  "Domain wird bereits verwendet"},
             Case{"/api/v1/ssl/mta-sts/disable", Json{{"mx", mx}}, 400, "invalid domain",
                  "Ungültige Domain"},
             Case{"/api/v1/ssl/mta-sts/disable", Json{{"domain", "../mail.test"}}, 400,
                  "invalid domain", "Ungültige Domain"},
         }) {
        HttpResponse r = call(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    EXPECT_FALSE(exists(policyPath));
    EXPECT_FALSE(exists("/var/lib/tamrel/mta-sts/taken.test.txt"));
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/09-tamrel-mta-sts-taken.test.conf"));
    // Refusal has to come before certbot is started, not just before the files are written.
    EXPECT_THAT(certbotCalls(), Not(Contains(HasSubstr("mta-sts"))));
    ::unlink(site.c_str());
    shell("userdel carol");
}

TEST_F(MtaSts, EnableServesThePolicyOverHttpsAndDisableTakesItAway) {
    // Each value here gets normalised: the domain is lowercased, " mx1.mail.test. " loses its
    // blanks and final dot, and a max_age of 0 becomes 604800 seconds, one week. The mode is
    // matched with its case, so "Enforce" is not recognised and the policy falls back to testing,
    // whereas "enforce" further down is taken.
    const Json request{{"domain", "Mail.Test"},
                       {"mode", "Enforce"},
                       {"mx", Json::array({" mx1.mail.test. ", "mx2.mail.test"})},
                       {"max_age", 0}};
    const std::string policy =
        "version: STSv1\r\nmode: testing\r\nmx: mx1.mail.test\r\nmx: mx2.mail.test\r\n"
        "max_age: 604800\r\n";

    // A failed certificate leaves the policy and the port-80 vhost in place.
    shell(std::string("touch ") + certbotFailFlag);
    HttpResponse r = enable(request);
    // Removed before the assertion, which would otherwise end the test on failure and leave
    // certbot failing for the next one.
    shell(std::string("rm ") + certbotFailFlag);
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "certbot mta-sts failed: exit status 1: injected certbot failure");
    EXPECT_EQ(r.json()["message"], "Zertifikat für mta-sts konnte nicht ausgestellt werden");
    EXPECT_EQ(fileText(policyPath), policy);
    // The expected text comes from the program's own function, so this checks which stage was
    // written, not whether the vhost works; the fetches below show that.
    EXPECT_EQ(fileText(vhostPath),
              mtasts::mtaStsVhostText("mail.test", mtasts::VhostStage::httpOnly).value());

    // The domain in other capitals is the same domain: one policy host, one lineage.
    r = enable(request);
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.body, R"({"data":{"host":"mta-sts.mail.test","policy_url":)"
                      R"("https://mta-sts.mail.test/.well-known/mta-sts.txt"},"error":null,)"
                      R"("message":"MTA-STS aktiviert"})");
    // The last recorded call belongs to the request just made. The lineage gets a name of its own
    // through --cert-name, and the later checks look for it under that name, not under the host's.
    EXPECT_EQ(certbotCalls().back(),
              "certonly --webroot -w /var/lib/tamrel/acme-webroot -d mta-sts.mail.test "
              "--cert-name tamrel-mta-sts-mail.test --non-interactive --agree-tos --expand "
              "--register-unsafely-without-email --preferred-chain ISRG Root X1");
    EXPECT_EQ(fileText(policyPath), policy);
    // File and directory must be readable by others, since nginx's workers do not run as root.
    EXPECT_EQ(modeOf(policyPath), 0644u);
    EXPECT_EQ(modeOf("/var/lib/tamrel/mta-sts"), 0755u);
    EXPECT_EQ(fileText(vhostPath),
              mtasts::mtaStsVhostText("mail.test", mtasts::VhostStage::withHttps).value());
    EXPECT_EQ(modeOf(vhostPath), 0644u);
    // A reload is graceful, so old workers may still answer for a moment. fetchHttps returns the
    // body, a blank and the status, hence the " 200" after the policy.
    EXPECT_TRUE(wait::until(30s, [&] {
        return fetchHttps("mta-sts.mail.test", "/.well-known/mta-sts.txt") == policy + " 200";
    })) << fetchHttps("mta-sts.mail.test", "/.well-known/mta-sts.txt");
    // The next two fetches are made once, without retrying, so no worker with the earlier
    // configuration may take them.
    waitForOldNginxWorkersToStopAccepting();
    // The policy's path must match exactly: a longer path that merely begins with it is not
    // served, nor is the root.
    EXPECT_THAT(fetchHttps("mta-sts.mail.test", "/.well-known/mta-sts.txt.bak"), HasSubstr(" 404"));
    EXPECT_THAT(fetchHttps("mta-sts.mail.test", "/"), HasSubstr(" 404"));

    // Asked again in lower case, with an address and a new mode: the same files, rewritten.
    r = enable(Json{{"domain", "mail.test"},
                    {"email", "admin@mail.test"},
                    {"mode", "enforce"},
                    {"mx", Json::array({"mx.mail.test"})},
                    {"max_age", 86400}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The address takes the place of --register-unsafely-without-email, at the same position in
    // the command.
    EXPECT_THAT(certbotCalls().back(), HasSubstr("--expand --email admin@mail.test --preferred"));
    EXPECT_EQ(fileText(policyPath),
              "version: STSv1\r\nmode: enforce\r\nmx: mx.mail.test\r\nmax_age: 86400\r\n");
    // A default-constructed iterator marks the end, so the distance counts the entries: Mail.Test
    // and mail.test share a single file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/var/lib/tamrel/mta-sts"),
                            std::filesystem::directory_iterator()),
              1);

    // While nginx refuses its configuration, a rewrite and a removal leave the vhost as it was.
    const std::string before = fileText(vhostPath);
    // The extra line makes the file differ from what the agent would generate, so a rewrite with
    // otherwise identical text would show as well.
    put(vhostPath, before + "# kept\n");
    // nginx checks its configuration as a whole, so one bad file elsewhere makes it refuse changes
    // to this vhost too.
    put("/etc/nginx/conf.d/broken.conf", "broken directive;\n");
    r = enable(Json{{"domain", "mail.test"}, {"mx", Json::array({"mx.mail.test"})}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "HTTP-Vhost fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("validation failed"));
    EXPECT_EQ(fileText(vhostPath), before + "# kept\n");
    r = disable(Json{{"domain", "mail.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "MTA-STS konnte nicht deaktiviert werden");
    EXPECT_EQ(fileText(vhostPath), before + "# kept\n");
    // The policy must outlive a refused removal, as the vhost that serves it is still in place.
    EXPECT_TRUE(exists(policyPath));
    shell("rm /etc/nginx/conf.d/broken.conf");

    // Disabled: vhost and policy gone, the lineage kept, the host no longer served.
    r = disable(Json{{"domain", "MAIL.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"MTA-STS deaktiviert"})");
    EXPECT_FALSE(exists(vhostPath));
    EXPECT_FALSE(exists(policyPath));
    EXPECT_TRUE(exists("/etc/letsencrypt/live/tamrel-mta-sts-mail.test/fullchain.pem"));
    // Any outcome but a 200 will do, as it does not matter how the host fails to answer once its
    // vhost is gone.
    EXPECT_TRUE(wait::until(30s, [] {
        return !fetchHttps("mta-sts.mail.test", "/.well-known/mta-sts.txt").ends_with(" 200");
    }));

    // Never enabled: nothing to take away.
    r = disable(Json{{"domain", "never.test"}});
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(MtaSts, AMissingCertificateKeepsThePortEightyVhost) {
    // A certbot that reports success without making the lineage.
    shell("printf '#!/bin/sh\\nexit 0\\n' > /run/sandbox/bin/certbot");
    HttpResponse r =
        enable(Json{{"domain", "nocert.test"}, {"mx", Json::array({"mx.nocert.test"})}});
    // The working wrapper returns before the first assertion, so a failure here cannot leave the
    // fake certbot behind.
    installCertbotWrapper();
    ASSERT_EQ(r.status, 500) << r.body;
    // The agent looks for the certificate itself and does not rely on certbot's exit status.
    EXPECT_EQ(r.json()["error"],
              "cert not found at /etc/letsencrypt/live/tamrel-mta-sts-nocert.test");
    EXPECT_EQ(r.json()["message"], "HTTPS-Vhost fehlgeschlagen");
    EXPECT_EQ(fileText("/etc/nginx/sites-enabled/09-tamrel-mta-sts-nocert.test.conf"),
              mtasts::mtaStsVhostText("nocert.test", mtasts::VhostStage::httpOnly).value());
    // A vhost naming a certificate that does not exist would fail this test and block later
    // reloads for every site on the host.
    CommandResult test = runShell("nginx -t");
    EXPECT_EQ(test.status, 0) << test.output;
    // Disabling must also work from the port-80 stage, with no certificate ever issued.
    ASSERT_EQ(disable(Json{{"domain", "nocert.test"}}).status, 200);
}

}  // namespace
}  // namespace tamrel::test

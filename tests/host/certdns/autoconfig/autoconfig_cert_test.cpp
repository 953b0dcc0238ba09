// The mail autoconfiguration hosts through the running agent: their certificate from pebble
// through "/var/www/html" behind a catch-all port-80 vhost, the HTTPS vhost that passes the mail
// clients' requests to the agent on its own port, its removal, and the start-up step that brings
// older vhosts to the current text.
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/wait/wait_until.hpp"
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

// Drives the routes that enable and disable mail autoconfiguration over HTTP and checks each
// answer against the vhost on disk, the recorded certbot and systemctl calls, and what nginx
// really serves. The fixture brings up pebble, the host names, the port-80 vhost and nginx before
// the agent, and the tests then share that agent. The expected vhost text comes from the agent's
// own template function, filled with the port the agent really has. The tests rely on their order:
// the refusals search the certbot record for names that a later obtain puts there, and the last
// test replaces the shared agent.
constexpr const char* vhostPath = "/etc/nginx/sites-enabled/10-tamrel-autoconfig-mail.test.conf";
constexpr const char* lineage = "/etc/letsencrypt/live/tamrel-autoconfig-mail.test";

// The catch-all port-80 vhost the start-up run writes for the autoconfiguration names: it serves
// the ACME challenge files from /var/www/html.
constexpr const char* catchAllVhost = R"(server {
    listen 80 default_server;
    listen [::]:80 default_server;
    server_name _;
    root /var/www/html;
    location /.well-known/acme-challenge/ { try_files $uri =404; }
    location / { return 404; }
}
)";

// The vhost text a vhost of an older agent had: the agent at a fixed port.
std::string olderVhostText(const std::string& domain) {
    // The current template builds this text too, so it differs from an up-to-date vhost in the
    // address alone. That holds while the agent is not itself on port 50000; otherwise there would
    // be nothing to rewrite and the checks on old vhosts would prove nothing. value() throws if
    // the template yields no text.
    return certdns::autoconfigVhostText(domain, "https://127.0.0.1:50000").value();
}

class AutoconfigCert : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Pebble comes first because the agent's environment names its CA bundle, and the host
        // names must lead to this machine before a certificate is requested for them.
        startPebble();
        shell("printf '127.0.0.1\\tautoconfig.mail.test autodiscover.mail.test\\n' >> /etc/hosts");
        setUpWebGlobals();
        // nginx refuses a configuration with two default_server entries for the same address and
        // port, so the packaged default site has to go before the catch-all vhost is written.
        shell(
            "rm -f /etc/nginx/sites-enabled/default /etc/nginx/sites-enabled/default.conf && mkdir "
            "-p /var/www/html");
        put("/etc/nginx/sites-enabled/00-catch-all.conf", catchAllVhost);
        shell("systemctl start nginx");
        // Port 0 fixes no port, so the tests ask agent->port() for the real one.
        startAgent(options(0));
    }

    // Python's requests library, which certbot uses, takes its CA bundle from this variable. A
    // certbot run that inherits the agent's environment therefore accepts pebble's certificate.
    static AgentOptions options(int port) {
        return {.port = port, .env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}};
    }

    // An obtain answers after certbot has finished, hence the timeout of 600 seconds. The client
    // is built for each call, so it takes the address and token of whichever agent is running at
    // that moment.
    static HttpResponse call(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = path, .json = body});
    }
    static HttpResponse obtain(const Json& body) { return call("/api/v1/ssl/autoconfig", body); }
    static HttpResponse remove(const Json& body) {
        return call("/api/v1/ssl/autoconfig/remove", body);
    }

    static std::string agentAddress() {
        return "https://127.0.0.1:" + std::to_string(agent->port());
    }
};

TEST_F(AutoconfigCert, RefusesBadInputBeforeCertbotRuns) {
    struct Case {
        const char* path;
        Json body;
        const char* error;
        const char* message;
    };
    // Each body breaks one rule. The e-mail case carries a valid domain, so that the domain check
    // cannot answer first. A missing domain is reported as a required field by the obtain route
    // but as an invalid domain by the remove route.
    for (const Case& c : {
             Case{"/api/v1/ssl/autoconfig", Json{{"email", "a@b.test"}},
                  R"(field "domain" is required)", "Ungültige Anfrage"},
             Case{"/api/v1/ssl/autoconfig", Json{{"domain", "mail.test;"}}, "invalid domain",
                  "Ungültige Domain"},
             Case{"/api/v1/ssl/autoconfig", Json{{"domain", "mail.test"}, {"email", "a@b.test;x"}},
                  "invalid email", "Ungültige E-Mail"},
             Case{"/api/v1/ssl/autoconfig/remove", Json{{"email", "a@b.test"}}, "invalid domain",
                  "Ungültige Domain"},
             Case{"/api/v1/ssl/autoconfig/remove", Json{{"domain", "../mail.test"}},
                  "invalid domain", "Ungültige Domain"},
         }) {
        HttpResponse r = call(c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump() << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    // This searches the whole record rather than the calls since some point, so a certbot run for
    // autoconfiguration names recorded earlier would fail it as well.
    EXPECT_THAT(certbotCalls(), Not(Contains(HasSubstr("autoconfig"))));
}

// The request names taken.test, but the clash is on autodiscover.taken.test, one of the two names
// derived from it. The site spells that name in mixed case and the answer gives it in lower case,
// so the comparison must ignore case. That carol also serves taken.test itself is not what the
// error reports.
TEST_F(AutoconfigCert, RefusesNamesAnotherCustomerServesBeforeCertbotRuns) {
    shell("useradd -r -M -s /bin/false -d /var/www/customers/carol carol");
    const std::string site = "/etc/nginx/sites-enabled/carol-taken.test.conf";
    put(site,
        "# Managed by tamrel Sitedesk — site taken.test of carol; rewritten on every change.\n"
        "server {\n    listen 80;\n    server_name taken.test AUTODISCOVER.Taken.test;\n"
        "    location / { return 404; }\n}\n");

    HttpResponse r = obtain(Json{{"domain", "taken.test"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"],
              "domain autodiscover.taken.test is already served by the site of customer carol (" +
                  site + ")");
    EXPECT_EQ(r.json()["message"], "Domain wird bereits verwendet");
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/10-tamrel-autoconfig-taken.test.conf"));
    EXPECT_THAT(certbotCalls(), Not(Contains(HasSubstr("autoconfig.taken.test"))));
    ::unlink(site.c_str());
    shell("userdel carol");
}

TEST_F(AutoconfigCert, ObtainServesTheAgentOnItsPortAndRemoveTakesTheVhostAway) {
    // A failed certbot run writes no vhost.
    shell(std::string("touch ") + certbotFailFlag);
    HttpResponse r = obtain(Json{{"domain", "mail.test"}});
    // The flag is removed before the status is asserted: a failing ASSERT leaves the test at once,
    // and a flag left behind would make later certbot runs fail too.
    shell(std::string("rm ") + certbotFailFlag);
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"],
              "certbot autoconfig failed: exit status 1: injected certbot failure");
    EXPECT_EQ(r.json()["message"], "Zertifikat konnte nicht ausgestellt werden");
    EXPECT_FALSE(exists(vhostPath));

    // Issued for both names through /var/www/html; the agent listens on a port of the test's
    // choosing, and that is where the vhost sends the mail clients.
    ASSERT_NE(agent->port(), 50000);
    r = obtain(Json{{"domain", "mail.test"}});
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.body, R"({"data":{"domain":"mail.test"},"error":null,)"
                      R"("message":"Mail-Autokonfiguration aktiviert"})");
    // Without an e-mail in the request certbot is told to register without one. --expand lets it
    // change the names of an existing lineage without asking, which a non-interactive run could
    // not answer.
    EXPECT_EQ(certbotCalls().back(),
              "certonly --webroot -w /var/www/html -d autoconfig.mail.test -d "
              "autodiscover.mail.test --cert-name tamrel-autoconfig-mail.test --non-interactive "
              "--agree-tos --expand --register-unsafely-without-email --preferred-chain ISRG "
              "Root X1");
    EXPECT_EQ(fileText(vhostPath),
              certdns::autoconfigVhostText("mail.test", agentAddress()).value());
    EXPECT_EQ(modeOf(vhostPath), 0644u);
    CommandResult test = runShell("nginx -t");
    EXPECT_EQ(test.status, 0) << test.output;

    // A reload takes effect in nginx some time after the command returns, so the page is polled.
    // The fetch after the macro runs only on failure, to show the last answer.
    EXPECT_TRUE(wait::until(30s, [] {
        return fetchHttps("autoconfig.mail.test", "/mail/config-v1.1.xml").ends_with(" 200");
    })) << fetchHttps("autoconfig.mail.test", "/mail/config-v1.1.xml");
    // After a reload the old workers may still take connections for a moment and answer from the
    // old configuration. The single fetches below have no retry, so they must wait until that is
    // over.
    waitForOldNginxWorkersToStopAccepting();
    // The agent sees the name the client asked under.
    EXPECT_THAT(fetchHttps("autoconfig.mail.test", "/mail/config-v1.1.xml"),
                HasSubstr("<domain>mail.test</domain>"));
    // The agent's own request log proves that nginx passed the request on and did not answer it
    // itself.
    EXPECT_TRUE(agent->waitForLog([](const Json& line) {
        return line.value("msg", "") == "request" &&
               line.value("path", "") == "/mail/config-v1.1.xml";
    })) << agent->output();
    EXPECT_THAT(fetchHttps("autodiscover.mail.test", "/secret"), HasSubstr("404"));
    // The lineage was issued for both names, so the second name must present the same certificate.
    // cert.pem holds the leaf alone, without the chain.
    EXPECT_EQ(servedFingerprint("autodiscover.mail.test"),
              fingerprintOf(std::string(lineage) + "/cert.pem"));

    // Asked again with the vhost current and the certificate kept: nginx is neither tested
    // nor reloaded.
    size_t calls = systemctlCalls().size();
    r = obtain(Json{{"domain", "mail.test"}, {"email", "admin@mail.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The e-mail option takes the place of --register-unsafely-without-email, between --expand and
    // --preferred-chain. Certbot is still called here even though the certificate is kept.
    EXPECT_THAT(certbotCalls().back(), HasSubstr("--expand --email admin@mail.test --preferred"));
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));

    // A new certificate behind the unchanged vhost is served at once.
    shell("/usr/bin/certbot delete --non-interactive --cert-name tamrel-autoconfig-mail.test");
    // With the lineage deleted certbot has to issue afresh while the vhost text stays the same. A
    // reload decided by comparing vhost text alone would miss this and leave the old certificate
    // in nginx's memory.
    r = obtain(Json{{"domain", "mail.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string renewed = fingerprintOf(std::string(lineage) + "/cert.pem");
    EXPECT_TRUE(
        wait::until(30s, [&] { return servedFingerprint("autodiscover.mail.test") == renewed; }))
        << servedFingerprint("autodiscover.mail.test") << " instead of " << renewed;

    // While nginx refuses its configuration, a rewrite and a removal leave the vhost byte for
    // byte as it was.
    put(vhostPath, olderVhostText("mail.test"));
    // The broken file lies outside the vhost, so nginx rejects its configuration whatever the
    // vhost says. The old text put in place just before is needed as well: with a current vhost
    // the obtain would have nothing to write.
    put("/etc/nginx/conf.d/broken.conf", "broken directive;\n");
    r = obtain(Json{{"domain", "mail.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Vhost konnte nicht geschrieben werden");
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("validation failed"));
    // The text still points at port 50000, which tells a restored file from a newly written one
    // that was left in place.
    EXPECT_EQ(fileText(vhostPath), olderVhostText("mail.test"));
    r = remove(Json{{"domain", "mail.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Vhost konnte nicht entfernt werden");
    EXPECT_EQ(fileText(vhostPath), olderVhostText("mail.test"));
    shell("rm /etc/nginx/conf.d/broken.conf");

    // Removed: the lineage stays, nginx accepts its configuration and serves the names no more.
    r = remove(Json{{"domain", "mail.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"data":null,"error":null,"message":"Mail-Autokonfiguration deaktiviert"})");
    EXPECT_FALSE(exists(vhostPath));
    EXPECT_TRUE(exists(std::string(lineage) + "/fullchain.pem"));
    test = runShell("nginx -t");
    EXPECT_EQ(test.status, 0) << test.output;
    // Any answer that does not end in 200 is enough, since it is not fixed what nginx replies once
    // the vhost is gone.
    EXPECT_TRUE(wait::until(30s, [] {
        return !fetchHttps("autoconfig.mail.test", "/mail/config-v1.1.xml").ends_with(" 200");
    }));

    // Nothing left to remove: success, and nginx is not reloaded.
    calls = systemctlCalls().size();
    r = remove(Json{{"domain", "mail.test"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Mail-Autokonfiguration deaktiviert");
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
}

TEST_F(AutoconfigCert, StartRewritesAnOlderVhostOnceAndSkipsWhatItCannotRewrite) {
    const std::string live = "/etc/letsencrypt/live/tamrel-autoconfig-old.test";
    // nginx needs a matching certificate and key to load the rewritten vhost, but not one from
    // pebble, so the machine's self-signed pair stands in for a lineage.
    shell("mkdir -p " + live + " && cp /etc/ssl/certs/ssl-cert-snakeoil.pem " + live +
          "/fullchain.pem && cp /etc/ssl/private/ssl-cert-snakeoil.key " + live + "/privkey.pem");
    const std::string oldVhost = "/etc/nginx/sites-enabled/10-tamrel-autoconfig-old.test.conf";
    put(oldVhost, olderVhostText("old.test"));
    // Names without a domain, and a domain whose certificate has gone: left as they are.
    const std::string strays[] = {"/etc/nginx/sites-enabled/10-tamrel-autoconfig-.conf",
                                  "/etc/nginx/sites-enabled/10-tamrel-autoconfig-bad_name.conf",
                                  "/etc/nginx/sites-enabled/10-tamrel-autoconfig-gone.test.conf"};
    // The content is an nginx comment, so these files do not upset the configuration, and any
    // rewrite of them would show in the comparison below.
    for (const std::string& stray : strays) put(stray, "# stray\n");

    // The port is read before reset() destroys the agent. The old agent must be gone before the
    // new one can listen on the same port.
    const int port = agent->port();
    agent.reset();
    startAgent(options(port));
    std::optional<Json> reconciled =
        agent->waitForLog("autoconfig vhosts reconciled with current template");
    ASSERT_TRUE(reconciled) << agent->output();
    // Four vhosts were prepared: one is rewritten, two have unusable names and one lacks its
    // certificate, so the count is 1.
    EXPECT_EQ((*reconciled)["count"], 1);
    EXPECT_EQ(fileText(oldVhost),
              certdns::autoconfigVhostText("old.test", agentAddress()).value());
    std::optional<Json> failed = agent->waitForLog("reconcile autoconfig vhost failed");
    ASSERT_TRUE(failed) << agent->output();
    EXPECT_EQ((*failed)["domain"], "gone.test");
    EXPECT_EQ((*failed)["error"],
              "cert not found at /etc/letsencrypt/live/tamrel-autoconfig-gone.test");
    for (const std::string& stray : strays) EXPECT_EQ(fileText(stray), "# stray\n") << stray;
    EXPECT_TRUE(wait::until(30s, [] {
        return fetchHttps("autoconfig.old.test", "/mail/config-v1.1.xml").ends_with(" 200");
    })) << fetchHttps("autoconfig.old.test", "/mail/config-v1.1.xml");

    // A second start on the same port finds every vhost current.
    struct stat before {};
    ASSERT_EQ(::stat(oldVhost.c_str(), &before), 0);
    agent.reset();
    startAgent(options(port));
    // The failure for gone.test comes back at this start too, so waiting for it shows that the
    // start-up step has reached the vhosts. Without the wait, a log that is still empty would pass
    // the loop below.
    ASSERT_TRUE(agent->waitForLog("reconcile autoconfig vhost failed")) << agent->output();
    for (const Json& line : agent->logs()) {
        EXPECT_NE(line.value("msg", ""), "autoconfig vhosts reconciled with current template");
    }
    struct stat after {};
    ASSERT_EQ(::stat(oldVhost.c_str(), &after), 0);
    // Replacing a file by renaming a new one over it gives the path another inode, so an equal
    // inode shows that the vhost was not replaced, even by identical text.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fileText(oldVhost),
              certdns::autoconfigVhostText("old.test", agentAddress()).value());

    for (const std::string& stray : strays) shell("rm " + stray);
}

}  // namespace
}  // namespace tamrel::test

// The webmail, mail-host, groupware and panel vhosts through the running agent: every form judged
// by the real nginx and fetched with curl, the engine switch re-rendering them, rollbacks when
// nginx refuses its configuration, and the names and files that customers' sites hold.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "mailsvc/webmail/panel_retrofits.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/pebble.hpp"
#include "support/test_certs.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives the running agent over its HTTP API, then judges each vhost three ways: by the text of
// the file, by whether nginx accepts the configuration, and by what curl gets back. The suite
// shares one agent, one nginx and one catch-all vhost, all started once. SetUp() clears the engine
// marker, both engines' directories and the broken snippet, but vhosts and certificates last until
// a case removes them. Reloads take effect with a delay, so a case polls for the first answer,
// then waits for the old workers before it relies on single fetches.
constexpr const char* available = "/etc/nginx/sites-available/";
constexpr const char* enabled = "/etc/nginx/sites-enabled/";
// Cases write an invalid directive here to make nginx refuse the whole configuration, whichever
// vhost is being changed. While it exists no vhost change can pass, so a case must unlink it
// before expecting success.
constexpr const char* brokenConf = "/etc/nginx/conf.d/broken.conf";

// The catch-all port-80 vhost of the host: the groupware catch-all takes the groupware names.
constexpr const char* catchAllVhost = R"(server {
    listen 80 default_server;
    listen [::]:80 default_server;
    server_name _;
    location / { return 404; }
}
)";

// The error_code overload does not throw, so a missing path or a plain file gives an empty string
// and the comparison simply fails.
std::string linkTarget(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

// Status, redirect target and body of a request to nginx on port 80 for `host`.
std::string fetchHTTP(const std::string& host, const std::string& path) {
    // curl does not follow redirects here: it prints the body, a newline, the status, a space and
    // the redirect target. Without a redirect the target is empty, so a plain success ends in "200
    // " with the trailing blank.
    return runShell("curl -s -H 'Host: " + host +
                    "' -w '\\n%{http_code} %{redirect_url}' http://127.0.0.1" + path)
        .output;
}

// The same over TLS on `port`, the name resolved to the loopback address.
std::string fetchHTTPS(const std::string& host, const std::string& path, int port = 443) {
    // The --resolve entry and the URL must name the same host and port for curl to apply the
    // override. The real name is thus used for SNI and the Host header, which nginx needs to pick
    // the vhost, and -k accepts the test certificates.
    const std::string authority = host + ":" + std::to_string(port);
    return runShell("curl -sk --resolve " + authority +
                    ":127.0.0.1 -w '\\n%{http_code} %{redirect_url}' https://" + authority + path)
        .output;
}

// Fixture for all the cases: the suite setup builds the host once, and the small helpers set the
// few things the agent looks at when it chooses an engine. A case that installs neither engine
// starts with no marker, no Roundcube and no SOGo configuration.
class WebmailVhosts : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Pebble is the ACME server of the suite and is started before the agent, which gets its
        // CA bundle in the environment below.
        startPebble();
        // The host may have Debian's Roundcube and SOGo: each case puts in place what it
        // needs, so a layer over /usr/share takes theirs away.
        shell(
            "mkdir -p /tmp/share/upper /tmp/share/work && mount -t overlay share -o "
            "lowerdir=/usr/share,upperdir=/tmp/share/upper,workdir=/tmp/share/work /usr/share && "
            "rm -rf /usr/share/roundcube /usr/share/GNUstep/SOGo");
        // The groupware case requests a certificate for this name by certbot's webroot method. The
        // HTTP challenge can only succeed if the name leads to the nginx on this host.
        shell("printf '127.0.0.1\\tgroupware.mail.test\\n' >> /etc/hosts");
        setUpWebGlobals();
        // The stock default site has to go because the catch-all below also claims default_server
        // on port 80, and nginx refuses two of them on one address. The t1 file is a fixed token
        // with which cases check that a vhost still serves ACME challenges.
        shell(
            "rm -f /etc/nginx/sites-enabled/default /etc/nginx/sites-enabled/default.conf && "
            "mkdir -p /var/www/html "
            "/var/lib/tamrel/acme-webroot/.well-known/acme-challenge && "
            "echo challenge-token > /var/lib/tamrel/acme-webroot/.well-known/acme-challenge/t1");
        // With this default in place, a port-80 request for a name nginx does not know yet gets a
        // 404 instead of another vhost's page, so polls cannot succeed by accident.
        put("/etc/nginx/sites-enabled/00-catch-all.conf", catchAllVhost);
        shell("systemctl start nginx");
        // REQUESTS_CA_BUNDLE is the variable from which Python's requests library, used by
        // certbot, takes its trusted roots. It is set on the agent because the agent is what runs
        // certbot.
        startAgent({.env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}});
    }

    // Runs before each case and is also called by hand inside the first one. Files that are
    // already absent are no error. It does not reload nginx or delete vhosts.
    void SetUp() override {
        ::unlink(brokenConf);
        ::unlink("/etc/tamrel/webmail-engine");
        shell("rm -rf /etc/roundcube /etc/sogo");
    }

    // A client of its own with a 600-second limit, since these requests can wait for certificate
    // issue, package commands and nginx checks.
    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = path, .json = body});
    }
    static HttpResponse del(const std::string& path) { return client->del(path); }

    // A failed ASSERT leaves only this helper, and the calling case carries on. Switching to
    // "roundcube" needs installRoundcube() first, or the agent answers 409.
    static void useEngine(const std::string& engine) {
        HttpResponse r = post("/api/v1/system/webmail-engine", Json{{"engine", engine}});
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // An empty configuration is enough: the webmail case shows that the agent moves to the SOGo
    // form once this file exists.
    static void configureSOGoFiles() { put("/etc/sogo/sogo.conf", "{\n}\n"); }
    // The bare directory is what makes the agent report roundcube_installed as true; no package is
    // needed.
    static void installRoundcube() { shell("mkdir -p /etc/roundcube"); }

    // The directive a SOGo or groupware vhost must contain, built from the port the agent really
    // uses in this run.
    static std::string agentSSO() {
        return "proxy_pass https://127.0.0.1:" + std::to_string(agent->port()) + ";";
    }
};

TEST_F(WebmailVhosts, EngineFollowsTheMarkerAndTheSwitchChecksItsWord) {
    struct Case {
        const char* marker;  // nullptr: no marker
        bool roundcube;
        const char* engine;
    };
    // Without a marker the engine follows what is installed: SOGo when Roundcube is absent,
    // Roundcube when present. A marker wins over that and is read without regard to case or
    // surrounding blanks, so " SOGo \n" gives "sogo" even beside Roundcube. An empty or unknown
    // marker means "roundcube", installed or not.
    for (const Case& c : {
             Case{nullptr, false, "sogo"},
             Case{nullptr, true, "roundcube"},
             Case{" SOGo \n", true, "sogo"},
             Case{"", false, "roundcube"},
             Case{"x\n", false, "roundcube"},
         }) {
        // gtest calls SetUp() once per case, not per row. Without this call the marker and the
        // Roundcube directory of the third row would leak into the fourth, which expects
        // roundcube_installed to be false.
        SetUp();
        if (c.marker) put("/etc/tamrel/webmail-engine", c.marker);
        if (c.roundcube) installRoundcube();
        HttpResponse r = client->get("/api/v1/system/webmail-engine");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["data"],
                  (Json{{"engine", c.engine}, {"roundcube_installed", c.roundcube}}))
            << (c.marker ? c.marker : "(none)");
    }

    // Clears the last row's marker and makes sure Roundcube is absent, which the 409 at the end of
    // the case depends on.
    SetUp();
    HttpResponse r = post("/api/v1/system/webmail-engine", Json{{"engine", " SoGo "}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Comparing the raw body also pins the key order and the explicit null. The word sent as "
    // SoGo " comes back, and is stored, as "sogo".
    EXPECT_EQ(r.body, R"({"data":{"engine":"sogo"},"error":null,"message":"OK"})");
    EXPECT_EQ(fileText("/etc/tamrel/webmail-engine"), "sogo\n");
    EXPECT_EQ(modeOf("/etc/tamrel/webmail-engine"), 0644u);

    // A missing key and an unknown engine get the same answer.
    for (const Json& body : {Json::object(), Json{{"engine", "horde"}}}) {
        r = post("/api/v1/system/webmail-engine", body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.json()["error"], "invalid engine");
        EXPECT_EQ(r.json()["message"], "Ungültige Engine");
    }
    // Roundcube gone: switching to it would point every webmail vhost at nothing.
    r = post("/api/v1/system/webmail-engine", Json{{"engine", "roundcube"}});
    EXPECT_EQ(r.status, 409) << r.body;
    // The refused switch must not have touched the marker, which still holds what the accepted one
    // wrote.
    EXPECT_EQ(fileText("/etc/tamrel/webmail-engine"), "sogo\n");
}

TEST_F(WebmailVhosts, WebmailVhostTakesEveryFormAndFollowsTheEngine) {
    const std::string host = "webmail.example.test";
    const std::string file = std::string(available) + "tamrel-webmail-" + host + ".conf";
    const std::string link = std::string(enabled) + "tamrel-webmail-" + host + ".conf";
    installRoundcube();

    for (const char* bad : {"web_mail.test", "a!b.test", ""}) {
        HttpResponse r = post("/api/v1/webmail/vhost", Json{{"hostname", bad}});
        EXPECT_EQ(r.status, 400) << bad;
    }
    HttpResponse r = post("/api/v1/webmail/vhost", Json{{"hostname", "x_y.test"}});
    EXPECT_EQ(r.json()["error"], "invalid hostname");

    // Roundcube, no certificate: Roundcube over plain HTTP beside the ACME challenges.
    r = post("/api/v1/webmail/vhost", Json{{"hostname", "  WebMail.Example.TEST "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"hostname":"webmail.example.test","ssl":false},"error":null,)"
                      R"("message":"Webmail-Vhost erstellt"})");
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(linkTarget(link), file);
    EXPECT_THAT(fileText(file), StartsWith("# Webmail webmail.example.test — managed by tamrel "
                                           "Sitedesk (pre-SSL)\n"));
    EXPECT_THAT(fileText(file), HasSubstr("root /usr/share/roundcube;"));
    expectNginxAccepts();
    // nginx reloads in the background and old workers may answer for a while, hence the poll. The
    // fetch after << runs only on failure and shows the latest answer.
    EXPECT_TRUE(wait::until(30s, [&] {
        // The first newline belongs to the token file, the second comes from curl's -w format, and
        // the blank after 200 precedes an empty redirect target.
        return fetchHTTP(host, "/.well-known/acme-challenge/t1") == "challenge-token\n\n200 ";
    })) << fetchHTTP(host, "/.well-known/acme-challenge/t1");

    // With its certificate: the TLS form, and port 80 redirects.
    makeTestCert("/etc/letsencrypt/live/" + host, host, {host});
    // Posting the same host again renders over its file. The request carries no certificate path:
    // the agent finds the pair under the host's name in /etc/letsencrypt/live.
    r = post("/api/v1/webmail/vhost", Json{{"hostname", host}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["ssl"], true);
    EXPECT_THAT(fileText(file),
                HasSubstr("ssl_certificate     /etc/letsencrypt/live/" + host + "/fullchain.pem;"));
    expectNginxAccepts();
    EXPECT_TRUE(wait::until(30s, [&] {
        return fetchHTTP(host, "/inbox").ends_with("301 https://" + host + "/inbox");
    })) << fetchHTTP(host, "/inbox");

    // The engine says SOGo but SOGo is not configured: still Roundcube.
    useEngine("sogo");
    EXPECT_THAT(fileText(file), HasSubstr("root /usr/share/roundcube;"));

    // SOGo configured: the switch renders the SOGo form, whose single sign-on location reaches
    // the agent on its own port.
    configureSOGoFiles();
    // The engine was already "sogo", so this shows that setting the same engine again still
    // renders the existing vhosts anew. No vhost request is sent here.
    useEngine("sogo");
    const std::string sogo = fileText(file);
    EXPECT_THAT(sogo, StartsWith("# Webmail webmail.example.test — SOGo — managed by tamrel "
                                 "Sitedesk\n"));
    // If the agent itself listened on 50000, agentSSO() would demand the very number that the
    // check below forbids.
    ASSERT_NE(agent->port(), 50000);
    EXPECT_THAT(sogo, HasSubstr(agentSSO()));
    EXPECT_THAT(sogo, Not(HasSubstr("50000")));
    EXPECT_EQ(linkTarget(link), file);
    expectNginxAccepts();
    EXPECT_TRUE(wait::until(30s, [&] {
        return fetchHTTPS(host, "/").ends_with("301 https://" + host + "/SOGo");
    })) << fetchHTTPS(host, "/");
    // The poll shows that one new worker answers, but an old one could still take the next
    // connection. The single fetch below must reach the new configuration.
    waitForOldNginxWorkersToStopAccepting();
    const size_t logsBefore = agent->logs().size();
    // A 502 would mean nginx could not reach the agent. The request line in the agent's own log
    // then proves that the proxied path arrived there.
    EXPECT_THAT(fetchHTTPS(host, "/groupware-sso"), Not(HasSubstr("502")));
    EXPECT_TRUE(agent->waitForLog([&](const Json& line) {
        return line.value("msg", "") == "request" && line.value("path", "") == "/groupware-sso";
    })) << agent->output();
    EXPECT_GT(agent->logs().size(), logsBefore);

    useEngine("roundcube");
    EXPECT_THAT(fileText(file), HasSubstr("root /usr/share/roundcube;"));
    expectNginxAccepts();

    // The escaped blank and the capitals are resolved to the stored name, so removal normalises
    // its argument as creation does.
    r = del("/api/v1/webmail/vhost/%20WEBMAIL.example.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"hostname", host}}));
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(link));
}

TEST_F(WebmailVhosts, MailHostServesClientFilesAndKeepsItsBaseAcrossRerenders) {
    installRoundcube();
    // The host name is valid here and only the base domain holds a blank, so base_domain is
    // checked too and shares the same error text.
    HttpResponse r = post("/api/v1/mailhost/vhost", Json{{"hostname", "mail.example.test"},
                                                         {"base_domain", "exa mple.test"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "invalid hostname");

    r = post("/api/v1/mailhost/vhost",
             Json{{"hostname", " Mail.Example.TEST "}, {"base_domain", "example.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"hostname":"mail.example.test","ssl":false},"error":null,)"
                      R"("message":"Mail-Host-Vhost erstellt"})");
    const std::string dir = "/var/lib/tamrel/mail-autoconfig/mail.example.test";
    // The provider id and domain come from base_domain, while the server names checked further
    // down come from the host name.
    EXPECT_THAT(
        fileText(dir + "/mail/config-v1.1.xml"),
        HasSubstr("<emailProvider id=\"example.test\">\n    <domain>example.test</domain>"));
    EXPECT_EQ(modeOf(dir + "/mail/config-v1.1.xml"), 0644u);
    expectNginxAccepts();
    EXPECT_TRUE(wait::until(30s, [&] {
        return fetchHTTP("mail.example.test", "/mail/config-v1.1.xml").ends_with("200 ");
    }));
    waitForOldNginxWorkersToStopAccepting();
    EXPECT_THAT(fetchHTTP("mail.example.test", "/mail/config-v1.1.xml"),
                HasSubstr("<hostname>mail.example.test</hostname>"));
    EXPECT_THAT(fetchHTTP("mail.example.test", "/Autodiscover/Autodiscover.xml"),
                HasSubstr("<Server>mail.example.test</Server><Port>993</Port>"));
    EXPECT_THAT(fetchHTTP("mail.example.test", "/.well-known/acme-challenge/t1"),
                StartsWith("challenge-token\n"));
    // Under Roundcube visitors go to the webmail host, which serves it.
    EXPECT_THAT(fetchHTTP("mail.example.test", "/"),
                HasSubstr("301 https://webmail.example.test/"));

    // A host whose base is not its own name minus "mail.", with a certificate: the TLS form.
    makeTestCert("/etc/letsencrypt/live/imap.other.test", "imap.other.test", {"imap.other.test"});
    r = post("/api/v1/mailhost/vhost",
             Json{{"hostname", "imap.other.test"}, {"base_domain", "other.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["ssl"], true);

    configureSOGoFiles();
    // The switch request names neither host nor base domain. The redirect to webmail.other.test
    // and the domain in the client file below can therefore only be right if the agent kept the
    // base from the earlier request.
    useEngine("sogo");
    expectNginxAccepts();
    const std::string otherVhost =
        fileText(std::string(available) + "tamrel-mailhost-imap.other.test.conf");
    EXPECT_THAT(otherVhost,
                HasSubstr("location / { return 301 https://webmail.other.test/SOGo/; }"));
    EXPECT_THAT(fileText("/var/lib/tamrel/mail-autoconfig/imap.other.test/mail/config-v1.1.xml"),
                HasSubstr("<domain>other.test</domain>"));
    EXPECT_TRUE(wait::until(30s, [&] {
        return fetchHTTPS("imap.other.test", "/").ends_with("301 https://webmail.other.test/SOGo/");
    })) << fetchHTTPS("imap.other.test", "/");

    // nginx refuses its configuration: the removal keeps the vhost, its link and its files.
    put(brokenConf, "broken directive;\n");
    // The vhost itself is fine; the unrelated broken file makes nginx refuse. The link, the vhost
    // and the client files must all survive, or the host would be left half removed.
    r = del("/api/v1/mailhost/vhost/mail.example.test");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Mail-Host-Vhost-Entfernung abgebrochen");
    EXPECT_TRUE(exists(std::string(enabled) + "tamrel-mailhost-mail.example.test.conf"));
    EXPECT_TRUE(exists(std::string(available) + "tamrel-mailhost-mail.example.test.conf"));
    EXPECT_TRUE(exists(dir + "/mail/config-v1.1.xml"));
    ::unlink(brokenConf);

    // With the broken file gone the same removal succeeds, and the second name shows that case is
    // ignored.
    for (const char* host : {"mail.example.test", "IMAP.other.test"}) {
        r = del(std::string("/api/v1/mailhost/vhost/") + host);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(exists(std::string(enabled) + "tamrel-mailhost-imap.other.test.conf"));
    expectNginxAccepts();
}

TEST_F(WebmailVhosts, GroupwareHostGetsItsCertificateAndVhost) {
    configureSOGoFiles();
    // Without a certificate the vhost would name files that do not exist and nginx would refuse
    // it, so the request must fail before a file is left in sites-enabled.
    HttpResponse r = post("/api/v1/groupware/vhost", Json{{"domain", "nocert.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"],
              "groupware cert not found at /etc/letsencrypt/live/groupware.nocert.test (issue it "
              "first)");
    EXPECT_FALSE(exists(std::string(enabled) + "groupware-nocert.test.conf"));

    r = post("/api/v1/ssl/groupware", Json{{"domain", "mail.test"}, {"email", "a b@mail.test"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "invalid email");

    // No email is sent, which is allowed, unlike the malformed one above. It shows up as
    // --register-unsafely-without-email in the certbot call below.
    r = post("/api/v1/ssl/groupware", Json{{"domain", "Mail.Test"}});
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.body, R"({"data":{"domain":"mail.test","host":"groupware.mail.test"},"error":null,)"
                      R"("message":"Groupware-Host aktiviert"})");
    EXPECT_EQ(certbotCalls().back(),
              "certonly --webroot -w /var/www/html -d groupware.mail.test --cert-name "
              "groupware.mail.test --non-interactive --agree-tos --expand "
              "--register-unsafely-without-email --preferred-chain ISRG Root X1");
    const std::string vhost = std::string(enabled) + "groupware-mail.test.conf";
    EXPECT_THAT(fileText(vhost),
                HasSubstr("    server_name groupware.mail.test;\n\n"
                          "    ssl_certificate     "
                          "/etc/letsencrypt/live/groupware.mail.test/fullchain.pem;\n"));
    EXPECT_THAT(fileText(vhost), HasSubstr(agentSSO()));
    EXPECT_EQ(modeOf(vhost), 0644u);
    expectNginxAccepts();
    EXPECT_TRUE(wait::until(30s, [] {
        return fetchHTTPS("groupware.mail.test", "/")
            .ends_with("301 https://groupware.mail.test/SOGo");
    })) << fetchHTTPS("groupware.mail.test", "/");
    waitForOldNginxWorkersToStopAccepting();
    EXPECT_THAT(fetchHTTP("groupware.mail.test", "/x"),
                HasSubstr("301 https://groupware.mail.test/x"));

    // The removal takes the domain in any case.
    r = del("/api/v1/groupware/vhost/MAIL.Test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"domain", "mail.test"}}));
    EXPECT_FALSE(exists(vhost));
    // Removing one domain leaves the groupware catch-all in place.
    EXPECT_TRUE(exists("/etc/nginx/sites-enabled/00-tamrel-groupware.conf"));
    expectNginxAccepts();
}

TEST_F(WebmailVhosts, NamesAndFilesOfCustomersAreRefused) {
    shell("useradd -r -M -s /bin/false -d /var/www/customers/groupware groupware");
    // The site x.tld of the customer "groupware" has the groupware vhost's file name.
    const std::string site = std::string(enabled) + "groupware-x.tld.conf";
    // The capitals in Webmail.Shop.test are deliberate input: the request further down uses lower
    // case and must still be recognised as taken.
    const std::string siteText =
        "# Managed by tamrel Sitedesk — site x.tld of groupware; rewritten on every change.\n"
        "server {\n    listen 80;\n    server_name x.tld Webmail.Shop.test;\n"
        "    location / { return 404; }\n}\n";
    put(site, siteText);
    // With the certificate in place the request cannot fail for lack of one, so the 409 is due to
    // the customer's file.
    makeTestCert("/etc/letsencrypt/live/groupware.x.tld", "groupware.x.tld", {"groupware.x.tld"});

    HttpResponse r = post("/api/v1/groupware/vhost", Json{{"domain", "x.tld"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], "vhost file " + site + " belongs to customer groupware");
    // Removal needs the same ownership check, because deleting by file name alone would take down
    // the customer's site.
    r = del("/api/v1/groupware/vhost/x.tld");
    EXPECT_EQ(r.status, 409) << r.body;
    // This vhost would have a file name of its own, so here the clash is found through the
    // server_name of the customer's site.
    r = post("/api/v1/webmail/vhost", Json{{"hostname", "webmail.shop.test"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"],
              "domain webmail.shop.test is already served by the site of customer groupware (" +
                  site + ")");
    EXPECT_EQ(fileText(site), siteText);
    EXPECT_FALSE(exists(std::string(available) + "tamrel-webmail-webmail.shop.test.conf"));
    ::unlink(site.c_str());
    shell("userdel groupware");
}

TEST_F(WebmailVhosts, PanelVhostIsPutBackWhenNginxRefusesIt) {
    shell("mkdir -p /etc/tamrel/ssl");
    TestCert pair = makeTestCert("/run/panel-pair", "panel.example.test", {"panel.example.test"});
    shell("cp " + pair.certPath + " /etc/tamrel/ssl/panel.crt && cp " + pair.keyPath +
          " /etc/tamrel/ssl/panel.key");
    const std::string file = "/etc/nginx/sites-available/tamrel-sitedesk.conf";
    const std::string link = "/etc/nginx/sites-enabled/tamrel-sitedesk.conf";

    // A blank-only name, an inner blank and a semicolon are all refused. The last would end the
    // server_name directive early if it reached the file.
    for (const char* bad : {"   ", "pa nel.test", "panel.test;"}) {
        HttpResponse r = post("/api/v1/system/panel-nginx", Json{{"hostname", bad}});
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json()["error"], "invalid hostname");
    }

    HttpResponse r = post("/api/v1/system/panel-nginx", Json{{"hostname", " panel.example.test "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"hostname":"panel.example.test","port":"3443"},"error":null,)"
                      R"("message":"Panel-Nginx aktualisiert"})");
    const std::string rendered = fileText(file);
    EXPECT_THAT(rendered, HasSubstr("    ssl_certificate     /etc/tamrel/ssl/panel.crt;\n"));
    // No marker and no Roundcube after SetUp() means the engine is SOGo, hence this target.
    EXPECT_THAT(rendered, HasSubstr("location = /webmail { return 301 /SOGo/; }"));
    EXPECT_EQ(linkTarget(link), file);
    expectNginxAccepts();
    EXPECT_TRUE(wait::until(30s, [] {
        return fetchHTTPS("panel.example.test", "/.well-known/security.txt", 3443)
            .ends_with("200 ");
    })) << fetchHTTPS("panel.example.test", "/.well-known/security.txt", 3443);
    waitForOldNginxWorkersToStopAccepting();
    EXPECT_THAT(fetchHTTPS("panel.example.test", "/.well-known/security.txt", 3443),
                HasSubstr("Canonical: https://panel.example.test:3443/.well-known/security.txt\n"));

    // A broken vhost of another kind: nginx -t fails, the previous panel vhost and its link are
    // back, and nothing is reloaded.
    put(brokenConf, "broken directive;\n");
    // Remembers how many systemctl calls were made so far, so that callsSince() looks only at
    // those of the failing request.
    const size_t calls = systemctlCalls().size();
    r = post("/api/v1/system/panel-nginx", Json{{"hostname", "panel2.example.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("nginx -t failed: "));
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("broken"));
    EXPECT_EQ(r.json()["message"], "Panel-Nginx-Reconfigure fehlgeschlagen");
    // The text must be the one rendered for panel.example.test, not for panel2, so the old content
    // is restored and not merely some valid vhost.
    EXPECT_EQ(fileText(file), rendered);
    EXPECT_EQ(linkTarget(link), file);
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));

    // Once the broken file is gone, the next change passes.
    ::unlink(brokenConf);
    // A different kind of vhost is used to show that the rollback left nothing behind that blocks
    // later changes.
    r = post("/api/v1/webmail/vhost", Json{{"hostname", "webmail.after.test"}});
    EXPECT_EQ(r.status, 200) << r.body;
    expectNginxAccepts();
}

}  // namespace
}  // namespace tamrel::test

namespace tamrel::test {
namespace {

TEST_F(WebmailVhosts, RoundcubeIsRemovedOnlyUnderSOGoAndWhenThePurgeTakesNothingElse) {
    installRoundcube();
    useEngine("roundcube");
    // The log may be missing or hold calls from earlier cases, so its text is saved and compared
    // instead of expecting it to be empty.
    const std::string aptBefore =
        exists("/run/sandbox/apt-get.log") ? fileText("/run/sandbox/apt-get.log") : "";
    HttpResponse r = post("/api/v1/system/remove-roundcube", Json::object());
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], "engine not sogo");
    // No package command ran.
    EXPECT_EQ(exists("/run/sandbox/apt-get.log") ? fileText("/run/sandbox/apt-get.log") : "",
              aptBefore);

    // Installed Roundcube packages as dpkg lists them, and a purge that would take the panel.
    put("/run/sandbox/bin/dpkg-query", "#!/bin/sh\nprintf 'roundcube-core\\nroundcube\\n'\n");
    shell("chmod 755 /run/sandbox/bin/dpkg-query");
    // Each "Remv" or "Purg" line names a package that apt would remove. tamrel-panel is not among
    // the packages dpkg-query lists, so the purge must be blocked although roundcube-core is.
    put("/run/sandbox/apt-get.simulate", "Remv roundcube-core [1.6]\nRemv tamrel-panel [2]\n");
    // Gets past the engine check that refused the first request, leaving the simulated purge as
    // the only reason for the next refusal.
    useEngine("sogo");
    r = post("/api/v1/system/remove-roundcube", Json::object());
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], "purge blocked");
    EXPECT_TRUE(exists("/etc/roundcube"));
    // The pattern runs to the end of the line and holds the real purge with the listed packages;
    // the simulation may be logged, this call may not.
    EXPECT_THAT(fileText("/run/sandbox/apt-get.log"),
                Not(HasSubstr("\tpurge -y roundcube-core roundcube\n")));

    // Now both lines name listed packages, so the same request goes through.
    put("/run/sandbox/apt-get.simulate", "Remv roundcube-core [1.6]\nPurg roundcube [1.6]\n");
    r = post("/api/v1/system/remove-roundcube", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"roundcube":"removed"},"error":null,"message":"OK"})");
    EXPECT_THAT(fileText("/run/sandbox/apt-get.log"),
                HasSubstr("\tpurge -y roundcube-core roundcube\n"));
    EXPECT_FALSE(exists("/etc/roundcube"));
    shell("rm /run/sandbox/bin/dpkg-query /run/sandbox/apt-get.simulate");
}

TEST_F(WebmailVhosts, PanelRetrofitsRenderAnOlderPanelVhostOnce) {
    shell("mkdir -p /etc/tamrel/ssl");
    TestCert pair = makeTestCert("/run/panel-pair", "old.example.test", {"old.example.test"});
    shell("cp " + pair.certPath + " /etc/tamrel/ssl/panel.crt && cp " + pair.keyPath +
          " /etc/tamrel/ssl/panel.key");
    const std::string file = "/etc/nginx/sites-available/tamrel-sitedesk.conf";
    // The panel case may have left this link, and symlink() fails when the path exists, so it is
    // removed before being made again.
    const std::string link = "/etc/nginx/sites-enabled/tamrel-sitedesk.conf";
    ::unlink(link.c_str());
    // A working vhost without the security.txt location, which is what the repair looks for. Its
    // server_name list, including the "_", must come through the rendering unchanged.
    put(file,
        "server {\n    listen 3443 ssl;\n    server_name old.example.test _;\n"
        "    ssl_certificate /etc/tamrel/ssl/panel.crt;\n"
        "    ssl_certificate_key /etc/tamrel/ssl/panel.key;\n    root /usr/share/tamrel/ui;\n}\n");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    Config cfg;
    // The repairs are called in the test process, not through the API, so the configuration must
    // be given the running agent's port by hand.
    cfg.agentPort = std::to_string(agent->port());
    mailsvc::retrofitPanelSecurityTxt(cfg);
    const std::string rendered = fileText(file);
    EXPECT_THAT(rendered, HasSubstr("location = /.well-known/security.txt {"));
    EXPECT_THAT(rendered, HasSubstr("server_name old.example.test _;"));
    expectNginxAccepts();

    // Current now: neither repair renders again.
    const size_t calls = systemctlCalls().size();
    mailsvc::retrofitPanelSecurityTxt(cfg);
    mailsvc::retrofitPanelAssetCompression(cfg);
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
    EXPECT_EQ(fileText(file), rendered);
}

}  // namespace
}  // namespace tamrel::test

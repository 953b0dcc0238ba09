// The server certificate through the running agent: a custom pair or one from pebble becomes
// what nginx, Postfix (SMTP with STARTTLS) and Dovecot (IMAPS) present, and a step a service
// refuses is put back and answered with 500.
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"
#include "support/pebble.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What hostState captures before and after the refused requests: the certificate store, the
// panel's links, the configuration of nginx, Postfix and Dovecot, and certbot's lineages. A place
// an install newly writes to has to be added here, or the comparison cannot notice a change there.
const std::vector<std::string> serverCertFiles{"/etc/ssl/server",     "/etc/tamrel/ssl",
                                               "/etc/nginx/conf.d",   "/etc/postfix/main.cf",
                                               "/etc/dovecot/conf.d", "/etc/letsencrypt/live"};

// A server block with TLS and no certificate of its own: it serves nginx's default one.
constexpr const char* tlsProbeVhost = R"(server {
    listen 127.0.0.1:8443 ssl;
    return 200 "probe";
}
)";

// A panel-style vhost holding port 80 and serving the ACME webroot for its host names.
constexpr const char* acmeVhost = R"(server {
    listen 80;
    server_name panel.le.test;
    location /.well-known/acme-challenge/ { root /var/lib/tamrel/acme-webroot; }
}
)";

// The empty stdin ends s_client once the handshake is done, and x509 reads the first certificate
// it printed, the server's own. When nothing answers, the result is an empty string rather than a
// failure, so a caller can poll with it.
std::string subjectOf(const std::string& connectOptions) {
    return runShell("openssl s_client " + connectOptions +
                    " </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null")
        .output;
}

// True once nginx, Postfix and Dovecot all present a certificate with `commonName`.
bool servedEverywhere(const std::string& commonName) {
    // This is how the installed openssl prints a subject, spaces around the second equals sign
    // included: "panel.test" gives "subject=CN = panel.test".
    const std::string subject = "subject=CN = " + commonName;
    // A reload returns before the new workers have taken over, so a single look could still meet
    // the old certificate. The three checks run in order and stop at the first mismatch, and each
    // round starts again with nginx.
    return wait::until(30s, [&] {
        // subjectOf keeps the line break of the command's output, while the two mail helpers are
        // compared without one.
        return subjectOf("-connect 127.0.0.1:8443") == subject + "\n" &&
               smtpCertificateSubject("any.test") == subject &&
               imapsCertificateSubject("any.test") == subject;
    });
}

// Drives the agent's install-server endpoint against real nginx, Postfix and Dovecot, which the
// suite starts or configures once. Tests build a body with custom(), send it with install() and
// then look at the files and at what the services present. A failure a test injects must be taken
// back by TearDown, since the services and the agent are shared.
class ServerCert : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        startPebble();
        // Both names must resolve to this host, because the ACME validation connects to the name
        // it is asked to certify.
        shell("printf '127.0.0.1\\tmail.le.test panel.le.test\\n' >> /etc/hosts");
        // nginx starts with the snakeoil pair as its default until a server certificate is in.
        shell(
            "mkdir -p /var/lib/tamrel/acme-webroot /etc/nginx/conf.d && printf "
            "'ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;\\nssl_certificate_key "
            "/etc/ssl/private/ssl-cert-snakeoil.key;\\n' > /etc/nginx/conf.d/panel-ssl.conf");
        // The quoted 'EOF' keeps the shell from expanding anything in the block, and the vhost
        // text ends in a line break, so the closing EOF stands on a line of its own.
        shell("cat > /etc/nginx/sites-enabled/probe.conf <<'EOF'\n" + std::string(tlsProbeVhost) +
              "EOF");
        // certbot talks to the ACME server through Python's requests, which reads this variable;
        // it inherits it from the agent and so accepts pebble's own CA. The variable therefore has
        // to be set when the agent starts.
        startAgent({.env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}});
    }
    // Also called by hand between the cases of one test, so it must bear being run repeatedly:
    // removing a dovecot wrapper that does not exist is no error.
    void TearDown() override {
        clearSystemctlFailures();
        stdfs::remove("/run/sandbox/bin/dovecot");
    }

    TestPem pem(const std::string& name) { return makeTestPem(dir.path(), name); }
    // In letsencrypt mode the answer comes only after certbot has finished, hence a client that
    // waits up to 600 seconds.
    static HttpResponse install(const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.post("/api/v1/ssl/install-server", body);
    }
    // A valid body that tests then alter. The hostname stays panel.test whatever the pair's common
    // name is, so a test tells two installs apart by the subject served, not by the hostname.
    static Json custom(const std::string& service, const TestPem& pair) {
        return Json{{"service", service},
                    {"hostname", "panel.test"},
                    {"mode", "custom"},
                    {"cert_pem", pair.cert},
                    {"key_pem", pair.key}};
    }
    // A new fixture object is made for each test, so each gets a directory of its own for its
    // pairs.
    TempDir dir;
};

TEST_F(ServerCert, CustomPairForBothReachesNginxPostfixAndDovecot) {
    shell("systemctl start nginx");
    // A stale link where the panel link goes, and the snippet under its legacy names, which sort
    // before Debian's stock 10-ssl.conf (left as installed) and so never took effect.
    shell(
        "mkdir -p /etc/tamrel/ssl && ln -sfn /nowhere /etc/tamrel/ssl/panel.crt && "
        "echo '# old' > /etc/dovecot/conf.d/10-ssl-veltrax.conf && "
        "echo '# old' > /etc/dovecot/conf.d/10-ssl-tamrel.conf");
    TestPem pair = pem("panel.test");
    // Made just like the pair, with no issuer relation between the two: the test is about how the
    // files are joined, not about a chain that verifies.
    TestPem chain = pem("intermediate.test");
    Json body = custom("both", pair);
    body["chain_pem"] = chain.cert;
    HttpResponse r = install(body);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string cert = "/etc/ssl/server/both/fullchain.pem";
    const std::string key = "/etc/ssl/server/both/privkey.pem";
    // The whole answer is compared, so an extra field would fail too. For "both" the applied list
    // has the panel first, then mail.
    EXPECT_EQ(
        r.json(),
        (Json{{"data", {{"cert_path", cert}, {"key_path", key}, {"applied", {"panel", "mail"}}}},
              {"error", nullptr},
              {"message", "SSL-Zertifikat installiert"}}));
    // The server's own certificate has to come first in the file, as TLS servers present the first
    // one as theirs; the chain follows after one added line break.
    EXPECT_EQ(fileText(cert), pair.cert + "\n" + chain.cert);
    EXPECT_EQ(modeOf(cert), 0644u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf("/etc/ssl/server/both"), 0700u);
    // read_symlink gives the link's target without following it, which proves that the stale link
    // to /nowhere was replaced and not written through.
    EXPECT_EQ(stdfs::read_symlink("/etc/tamrel/ssl/panel.crt"), cert);
    EXPECT_EQ(stdfs::read_symlink("/etc/tamrel/ssl/panel.key"), key);
    EXPECT_EQ(fileText("/etc/nginx/conf.d/panel-ssl.conf"),
              "ssl_certificate     " + cert + ";\nssl_certificate_key " + key + ";\n");
    // With -h postconf prints bare values, one per line in the order asked, so the expected text
    // follows the order of these names.
    EXPECT_EQ(runShell("postconf -h smtpd_tls_cert_file smtpd_tls_key_file smtp_tls_cert_file "
                       "smtpd_tls_protocols smtp_tls_security_level")
                  .output,
              cert + "\n" + key + "\n" + cert + "\n!SSLv2,!SSLv3,!TLSv1,!TLSv1.1\nmay\n");
    // Dovecot lets a later file override an earlier one, and 91- sorts after the stock
    // 10-ssl.conf, so these settings win.
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/91-ssl-tamrel.conf"),
              "# tamrel — Mail SSL\nssl = required\nssl_cert = <" + cert + "\nssl_key = <" + key +
                  "\nssl_min_protocol = TLSv1.2\nssl_prefer_server_ciphers = yes\n");
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/conf.d/10-ssl-veltrax.conf"));
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/conf.d/10-ssl-tamrel.conf"));
    EXPECT_EQ(runShell("nginx -t").status, 0);
    // The probe vhost names no certificate, so what it presents comes from panel-ssl.conf alone.
    EXPECT_TRUE(servedEverywhere("panel.test"))
        << subjectOf("-connect 127.0.0.1:8443") << smtpCertificateSubject("any.test");

    // Without a chain the certificate stands alone.
    r = install(custom("mail", pair));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["applied"], Json::array({"mail"}));
    // The service name picks the directory: "mail" writes to its own and not to the one of "both".
    // Without chain_pem not even a line break is added.
    EXPECT_EQ(fileText("/etc/ssl/server/mail/fullchain.pem"), pair.cert);
}

TEST_F(ServerCert, BadInputChangesNoFile) {
    TestPem one = pem("one.test");
    TestPem two = pem("two.test");
    // Takes the body by value, so a case changes its own copy and leaves the others alone.
    auto with = [&](Json body, const char* key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    auto before = hostState(serverCertFiles);
    // Except for the last, each case spoils one field of a valid body, so the error can only come
    // from that field. Some are well formed but wrong: a certificate given as the key, a key of
    // another pair, or "Custom", which differs from a valid mode only in case.
    struct Case {
        Json body;
        std::string error;
    } cases[] = {
        {with(custom("both", one), "key_pem", two.key), "key_pem does not match cert_pem"},
        {with(custom("both", one), "cert_pem", "not pem"), "invalid cert_pem"},
        {with(custom("both", one), "key_pem", one.cert), "invalid key_pem"},
        {with(custom("both", one), "chain_pem", "junk"), "invalid chain_pem"},
        {with(custom("both", one), "key_pem", ""), "cert_pem and key_pem required"},
        {with(custom("both", one), "service", "web"), "invalid service"},
        {with(custom("both", one), "hostname", "panel.test;"), "invalid hostname"},
        {with(custom("both", one), "email", "a@b.test;reboot"), "invalid email"},
        {with(custom("both", one), "mode", "Custom"), "invalid mode"},
        {Json{{"service", "mail"}, {"hostname", "mail.le.test"}, {"mode", "letsencrypt"}},
         "email required for Let's Encrypt"},
    };
    for (const Case& c : cases) {
        HttpResponse r = install(c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << r.body;
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    EXPECT_EQ(hostState(serverCertFiles), before);
}

TEST_F(ServerCert, AKeyThatCannotBeWrittenLeavesTheInstalledCertificate) {
    // Puts a known pair in place, so that there is something to keep when the next install fails.
    ASSERT_EQ(install(custom("mail", pem("kept.test"))).status, 200);
    const std::string cert = "/etc/ssl/server/mail/fullchain.pem";
    const std::string keptCert = fileText(cert);
    // The key's place is taken by a directory, so only the key's write fails.
    shell(
        "mv /etc/ssl/server/mail/privkey.pem /etc/ssl/server/mail/kept.key && "
        "mkdir /etc/ssl/server/mail/privkey.pem");
    HttpResponse r = install(custom("mail", pem("new.test")));
    // These checks do not end the test when they fail, so the key is moved back below in either
    // case.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Key konnte nicht geschrieben werden");
    EXPECT_EQ(fileText(cert), keptCert);
    shell(
        "rmdir /etc/ssl/server/mail/privkey.pem && "
        "mv /etc/ssl/server/mail/kept.key /etc/ssl/server/mail/privkey.pem");
}

// Lets one step of an install fail at a time and checks that its files return to their former
// state, while the services go on presenting the earlier pair.
TEST_F(ServerCert, AStepAServiceRefusesIsPutBackAnd500) {
    shell("systemctl start nginx");
    ASSERT_EQ(install(custom("both", pem("panel.test"))).status, 200);
    ASSERT_TRUE(servedEverywhere("panel.test"));
    TestPem other = pem("other.test");
    const std::vector<std::string> panel{"/etc/tamrel/ssl", "/etc/nginx/conf.d"};
    const std::vector<std::string> postfix{"/etc/postfix/main.cf"};
    const std::vector<std::string> dovecot{"/etc/dovecot/conf.d"};

    // Each step is a transaction of its own: the steps before the failed one stay applied.
    struct Case {
        // Selects the steps that run: "mail" does Postfix first, then Dovecot.
        std::string service;
        std::string failure;  // a systemctl call made to fail, or "" for the 2.4 syntax
        // Only the files of the failing step. When Dovecot's reload fails, for example, Postfix
        // has already moved to the new pair, so main.cf may not be listed.
        std::vector<std::string> keptAsItWas;
        std::string error;
    } cases[] = {
        {"panel", "reload nginx", panel, "nginx panel ssl: reload failed (rolled back)"},
        {"mail", "reload postfix", postfix, "postfix server ssl: reload failed (rolled back)"},
        {"mail", "reload dovecot", dovecot, "dovecot server ssl: reload failed (rolled back)"},
        // A Dovecot that reports 2.4 gets the 2.4 syntax, which the installed 2.3 refuses.
        {"mail", "", dovecot, "dovecot server ssl: validation failed (rolled back)"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because an earlier case can leave steps applied.
        const auto before = hostState(c.keptAsItWas);
        if (c.failure.empty()) {
            // The wrapper answers only --version itself and hands other calls to the real binary,
            // so the agent chooses its syntax by the false version while the installed Dovecot
            // judges the result.
            shell(
                "printf '#!/bin/sh\\n[ \"$1\" = --version ] && echo \"2.4.1 (abc)\" && exit 0\\n"
                "exec /usr/sbin/dovecot \"$@\"\\n' >/run/sandbox/bin/dovecot && "
                "chmod 755 /run/sandbox/bin/dovecot");
        } else {
            injectSystemctlFailure(c.failure);
        }
        HttpResponse r = install(custom(c.service, other));
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error));
        EXPECT_EQ(hostState(c.keptAsItWas), before) << c.error;
        // The injected failure or the wrapper must be gone before the next case, and the framework
        // itself calls this only at the end of the test.
        TearDown();
    }
    // An RSA key under 2048 bits is refused before anything is written.
    shell(
        "openssl req -x509 -newkey rsa:1024 -nodes -keyout /tmp/weak.key -out /tmp/weak.pem "
        "-days 2 -subj /CN=weak.test 2>/dev/null");
    const auto before = hostState(panel);
    HttpResponse r =
        install(custom("panel", {fileText("/tmp/weak.pem"), fileText("/tmp/weak.key")}));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "key_pem is an RSA key of 1024 bits; at least 2048 are required");
    EXPECT_EQ(hostState(panel), before);
    // A configuration "nginx -t" refuses puts the panel's files back.
    shell("echo 'broken directive;' > /etc/nginx/conf.d/zz-broken.conf");
    // The broken file lies in conf.d, one of the compared directories, so the state has to be
    // taken after it is written.
    const auto beforeBroken = hostState(panel);
    r = install(custom("panel", other));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("nginx panel ssl: validation failed (rolled back)"));
    EXPECT_EQ(hostState(panel), beforeBroken);
    shell("rm /etc/nginx/conf.d/zz-broken.conf");
    EXPECT_EQ(runShell("nginx -t").status, 0);
    // nginx and Dovecot still serve the pair installed before.
    EXPECT_TRUE(wait::until(30s, [] {
        // SMTP is left out: in the Dovecot cases the Postfix step succeeded and stayed applied, so
        // Postfix now presents other.test.
        return subjectOf("-connect 127.0.0.1:8443") == "subject=CN = panel.test\n" &&
               imapsCertificateSubject("any.test") == "subject=CN = panel.test";
    }));
}

TEST_F(ServerCert, LetsEncryptUsesTheWebrootBehindPort80OrItsOwnListener) {
    // Nothing on port 80: certbot listens itself.
    shell("systemctl stop nginx");
    // certbotCalls may already hold calls from before. The count must grow before the last entry
    // is read, or an old call could pass for this one.
    size_t calls = certbotCalls().size();
    HttpResponse r = install(Json{{"service", "mail"},
                                  {"hostname", "mail.le.test"},
                                  {"mode", "letsencrypt"},
                                  {"email", "admin@le.test"}});
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.json()["data"]["cert_path"], "/etc/letsencrypt/live/mail.le.test/fullchain.pem");
    ASSERT_GT(certbotCalls().size(), calls);
    EXPECT_THAT(certbotCalls().back(), HasSubstr("certonly --standalone -d mail.le.test"));
    EXPECT_TRUE(wait::until(30s, [] {
        return smtpCertificateSubject("x.test") == "subject=CN = mail.le.test";
    })) << smtpCertificateSubject("x.test");

    // nginx holds port 80 with a panel vhost serving the ACME webroot.
    shell("cat > /etc/nginx/sites-enabled/panel.conf <<'EOF'\n" + std::string(acmeVhost) + "EOF");
    // From here nginx occupies port 80, where a standalone certbot could not listen, so the agent
    // has to take the webroot way.
    shell("systemctl start nginx");
    r = install(Json{{"service", "both"},
                     {"hostname", "panel.le.test"},
                     {"mode", "letsencrypt"},
                     {"email", "admin@le.test"}});
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_THAT(certbotCalls().back(),
                HasSubstr("certonly --webroot -w /var/lib/tamrel/acme-webroot -d panel.le.test"));
    // The link leads straight to certbot's live path and not to a copy under /etc/ssl/server;
    // certbot repoints that path at each renewal.
    EXPECT_EQ(stdfs::read_symlink("/etc/tamrel/ssl/panel.crt"),
              "/etc/letsencrypt/live/panel.le.test/fullchain.pem");
    EXPECT_TRUE(servedEverywhere("panel.le.test"));

    // A failing certbot answers 500 with its output.
    shell(std::string("touch ") + certbotFailFlag);
    r = install(Json{{"service", "mail"},
                     {"hostname", "mail.le.test"},
                     {"mode", "letsencrypt"},
                     {"email", "admin@le.test"}});
    // Removed before the checks, so that certbot works again whatever they find.
    shell(std::string("rm ") + certbotFailFlag);
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("injected certbot failure"));
}

}  // namespace
}  // namespace tamrel::test

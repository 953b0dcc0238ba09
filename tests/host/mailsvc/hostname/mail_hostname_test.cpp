// The mail host name through the running agent on Debian's own Postfix and Dovecot: both present
// the host's certbot lineage, or the snakeoil pair without one; a configuration either checker
// refuses leaves main.cf and Dovecot's conf.d as they were; and the server-certificate drop-in
// that Dovecot reads later is left in place with a warning.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Refused requests are detected by comparing this file's whole text with an earlier copy.
constexpr const char* sslConf = "/etc/dovecot/conf.d/10-ssl.conf";

// Mail servers and agent start once for the suite, so whatever one test configures is still there
// for the next. A test that breaks a setting or adds a drop-in has to undo it itself.
class MailHostname : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        startAgent();
    }
};

TEST_F(MailHostname, WithoutALineageBothServicesPresentTheSnakeoilPair) {
    // The blanks around the name are trimmed, while its capitals are kept in the answer and in
    // Postfix's myhostname.
    auto set = client->post("/api/v1/system/mail-hostname", Json{{"hostname", " mail.Host.test "}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.json(), (Json{{"data", {{"hostname", "mail.Host.test"}}},
                                {"error", nullptr},
                                {"message", "Mail-Hostname konfiguriert"}}));
    // postconf -h prints bare values in the order asked, so one string checks all three.
    EXPECT_EQ(runShell("postconf -h myhostname smtpd_tls_cert_file smtpd_tls_key_file").output,
              "mail.Host.test\n/etc/ssl/certs/ssl-cert-snakeoil.pem\n"
              "/etc/ssl/private/ssl-cert-snakeoil.key\n");
    // The leading newline ties the match to the start of a line, so a commented-out setting does
    // not count.
    EXPECT_THAT(fileText(sslConf),
                HasSubstr("\nssl_cert = </etc/ssl/certs/ssl-cert-snakeoil.pem\n"));
    EXPECT_THAT(fileText(sslConf),
                HasSubstr("\nssl_key = </etc/ssl/private/ssl-cert-snakeoil.key\n"));
    // The expected subject is read from the certificate itself, as the snakeoil name depends on
    // the machine. The command's output keeps its final newline, hence the one appended to each
    // served subject below.
    const std::string snakeoil =
        runShell("openssl x509 -noout -subject -in /etc/ssl/certs/ssl-cert-snakeoil.pem").output;
    EXPECT_TRUE(wait::until(std::chrono::seconds(60), [&] {
        return smtpCertificateSubject("x") + "\n" == snakeoil &&
               imapsCertificateSubject("x") + "\n" == snakeoil;
    }));

    // Only outer blanks are forgiven: a leading hyphen or dot, an underscore and an inner blank
    // are each refused.
    for (const char* bad : {"-mail.test", ".mail.test", "mail_host.test", "mail host.test"}) {
        auto refused = client->post("/api/v1/system/mail-hostname", Json{{"hostname", bad}});
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.json()["error"], "invalid hostname");
    }
}

TEST_F(MailHostname, TheHostsLineageIsPresentedByPostfixAndDovecot) {
    // The directory carries the host name posted below, and -nodes leaves the key without a
    // passphrase, so the services can load it unattended.
    shell(
        "mkdir -p /etc/letsencrypt/live/mx.lineage.test && cd "
        "/etc/letsencrypt/live/mx.lineage.test "
        "&& openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=mx.lineage.test "
        "-keyout privkey.pem -out fullchain.pem 2>/dev/null");
    auto set = client->post("/api/v1/system/mail-hostname", Json{{"hostname", "mx.lineage.test"}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_TRUE(
        wait::until(std::chrono::seconds(60),
                    [] {
                        return smtpCertificateSubject("x") == "subject=CN = mx.lineage.test" &&
                               imapsCertificateSubject("x") == "subject=CN = mx.lineage.test";
                    }))
        << smtpCertificateSubject("x") << " / " << imapsCertificateSubject("x");
}

TEST_F(MailHostname, ARefusedCheckOfEitherServiceLeavesBothAsTheyWere) {
    const std::string mainCf = fileText("/etc/postfix/main.cf");
    const std::string ssl = fileText(sslConf);
    // An unknown setting makes Dovecot reject its configuration. The copy is put back straight
    // after the request, because the second half needs a Dovecot that passes, with Postfix alone
    // refusing.
    shell(
        "cp /etc/dovecot/local.conf /tmp/local.conf && echo 'bogus_setting = yes' "
        ">>/etc/dovecot/local.conf");
    auto refused = client->post("/api/v1/system/mail-hostname", Json{{"hostname", "other.test"}});
    shell("cp /tmp/local.conf /etc/dovecot/local.conf");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Dovecot-Configuration ungültig");
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(fileText(sslConf), ssl);

    shell("postconf -e command_directory=/nonexistent");
    // Taken afresh: postconf -e has just changed main.cf, so the first snapshot no longer matches.
    const std::string brokenMainCf = fileText("/etc/postfix/main.cf");
    refused = client->post("/api/v1/system/mail-hostname", Json{{"hostname", "other.test"}});
    // Compared before the setting is restored, because that postconf -e edits main.cf again.
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), brokenMainCf);
    shell("postconf -e command_directory=/usr/sbin");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Postfix-Configuration ungültig");
    EXPECT_EQ(fileText(sslConf), ssl);
}

TEST_F(MailHostname, TheServerCertificateDropInStaysWithAWarning) {
    const std::string dropIn =
        "ssl_cert = </etc/ssl/certs/ssl-cert-snakeoil.pem\n"
        "ssl_key = </etc/ssl/private/ssl-cert-snakeoil.key\n";
    ASSERT_TRUE(fs::writeFileAtomic("/etc/dovecot/conf.d/91-ssl-tamrel.conf", dropIn, 0644));
    auto set = client->post("/api/v1/system/mail-hostname", Json{{"hostname", "mx.lineage.test"}});
    EXPECT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/91-ssl-tamrel.conf"), dropIn);
    // value() supplies an empty string for log lines without these fields; path and level must
    // match on the same line.
    EXPECT_TRUE(agent->waitForLog([](const Json& line) {
        return line.value("path", "") == "/etc/dovecot/conf.d/91-ssl-tamrel.conf" &&
               line.value("level", "") == "WARN";
    }));
    shell("rm /etc/dovecot/conf.d/91-ssl-tamrel.conf");
}

}  // namespace
}  // namespace tamrel::test

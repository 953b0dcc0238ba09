// Mail SNI through the running agent: the certificates set for a domain are what the real
// Postfix (SMTP with STARTTLS) and Dovecot (IMAPS) present to a client naming it, and a change
// either service refuses is put back whole.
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
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The files a mail SNI change touches; the map's database by what it holds, since a rebuild
// writes the same entries in other bytes.
std::map<std::string, std::string> sniState() {
    auto state = hostState({"/etc/postfix/sni", "/etc/dovecot/sni", "/etc/postfix/sni_maps",
                            "/etc/postfix/main.cf", "/etc/dovecot/conf.d"});
    state["postmap -s"] = runShell("postmap -s hash:/etc/postfix/sni_maps | sort").output;
    return state;
}

// The paths whose state differs, for a short failure message.
std::string changed(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string paths;
    for (const auto& [path, what] : after) {
        auto was = before.find(path);
        if (was == before.end() || was->second != what) paths += path + " ";
    }
    for (const auto& [path, what] : before) {
        if (!after.contains(path)) paths += "-" + path + " ";
    }
    return paths;
}

const std::string snakeoil = "subject=CN = sandbox";

// True once both services present `subject` to a client naming `name`.
bool serves(const std::string& name, const std::string& subject) {
    return wait::until(30s, [&] {
        return smtpCertificateSubject(name) == subject && imapsCertificateSubject(name) == subject;
    });
}

std::string served(const std::string& name) {
    return "smtp: " + smtpCertificateSubject(name) + ", imaps: " + imapsCertificateSubject(name);
}

class MailSNI : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        startAgent();
    }
    void SetUp() override {
        for (const char* dir : {"/etc/postfix/sni", "/etc/dovecot/sni", "/etc/letsencrypt"}) {
            stdfs::remove_all(dir);
        }
    }
    void TearDown() override { clearSystemctlFailures(); }

    TestPem pem(const std::string& name) { return makeTestPem(dir.path(), name); }
    static HttpResponse set(const std::string& domain, const TestPem& pair) {
        return client->post(
            "/api/v1/mail/sni",
            Json{{"domain", domain}, {"cert_pem", pair.cert}, {"key_pem", pair.key}});
    }
    static HttpResponse reconcile(const Json& domains) {
        return client->post("/api/v1/mail/sni/reconcile", Json{{"domains", domains}});
    }
    // A Let's Encrypt lineage named `lineage` whose certificate lists `names`.
    void lineage(const std::string& lineage, const std::vector<std::string>& names) {
        makeTestCert("/etc/letsencrypt/live/" + lineage, names.front(), names);
    }
    TempDir dir;
};

TEST_F(MailSNI, EachDomainGetsItsOwnCertificateFromPostfixAndDovecot) {
    TestPem a = pem("mail.a.test");
    TestPem b = pem("mail.b.test");
    HttpResponse r = set("  Mail.A.Test ", a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Mail-SNI-Zertifikat installiert"})");
    r = set("mail.b.test", b);
    ASSERT_EQ(r.status, 200) << r.body;

    EXPECT_EQ(fileText("/etc/postfix/sni/mail.a.test.pem"), a.cert);
    EXPECT_EQ(fileText("/etc/postfix/sni/mail.a.test.key"), a.key);
    EXPECT_EQ(modeOf("/etc/postfix/sni/mail.a.test.key"), 0600u);
    EXPECT_EQ(modeOf("/etc/postfix/sni"), 0700u);
    EXPECT_EQ(stdfs::read_symlink("/etc/dovecot/sni/mail.a.test.pem"),
              "/etc/postfix/sni/mail.a.test.pem");
    EXPECT_EQ(stdfs::read_symlink("/etc/dovecot/sni/mail.a.test.key"),
              "/etc/postfix/sni/mail.a.test.key");
    EXPECT_EQ(fileText("/etc/postfix/sni_maps"),
              "mail.a.test /etc/postfix/sni/mail.a.test.key /etc/postfix/sni/mail.a.test.pem\n"
              "mail.b.test /etc/postfix/sni/mail.b.test.key /etc/postfix/sni/mail.b.test.pem\n");
    EXPECT_EQ(modeOf("/etc/postfix/sni_maps"), 0600u);
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/11-sni-tamrel.conf"),
              "# Veltrax — Mail SNI (auto-generated, do not edit)\n"
              "local_name mail.a.test {\n"
              "  ssl_cert = </etc/dovecot/sni/mail.a.test.pem\n"
              "  ssl_key = </etc/dovecot/sni/mail.a.test.key\n"
              "}\n\n"
              "local_name mail.b.test {\n"
              "  ssl_cert = </etc/dovecot/sni/mail.b.test.pem\n"
              "  ssl_key = </etc/dovecot/sni/mail.b.test.key\n"
              "}\n\n");
    EXPECT_EQ(runShell("postconf -h tls_server_sni_maps").output, "hash:/etc/postfix/sni_maps\n");

    EXPECT_TRUE(serves("mail.a.test", "subject=CN = mail.a.test")) << served("mail.a.test");
    EXPECT_TRUE(serves("mail.b.test", "subject=CN = mail.b.test")) << served("mail.b.test");
    EXPECT_TRUE(serves("other.test", snakeoil)) << served("other.test");

    // Deleting removes both files and both links; a domain without files is still rebuilt.
    r = client->del("/api/v1/mail/sni/MAIL.B.TEST");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Mail-SNI-Zertifikat entfernt");
    for (const char* gone :
         {"/etc/postfix/sni/mail.b.test.pem", "/etc/postfix/sni/mail.b.test.key",
          "/etc/dovecot/sni/mail.b.test.pem", "/etc/dovecot/sni/mail.b.test.key"}) {
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(gone))) << gone;
    }
    EXPECT_TRUE(serves("mail.b.test", snakeoil)) << served("mail.b.test");
    EXPECT_TRUE(serves("mail.a.test", "subject=CN = mail.a.test")) << served("mail.a.test");
    EXPECT_EQ(client->del("/api/v1/mail/sni/never.test").status, 200);
    EXPECT_EQ(client->del("/api/v1/mail/sni/bad_name").status, 400);
}

TEST_F(MailSNI, BadInputChangesNoFile) {
    ASSERT_EQ(set("mail.a.test", pem("mail.a.test")).status, 200);
    ASSERT_EQ(set("mail.b.test", pem("mail.b.test")).status, 200);
    auto before = sniState();
    TestPem one = pem("one.test");
    TestPem two = pem("two.test");
    struct Case {
        Json body;
        std::string error;
    } cases[] = {
        {Json{{"domain", "one.test"}, {"cert_pem", one.cert}, {"key_pem", two.key}},
         "key_pem does not match cert_pem"},
        {Json{{"domain", "one.test"}, {"cert_pem", "not pem"}, {"key_pem", one.key}},
         "invalid cert_pem"},
        {Json{{"domain", "one.test"}, {"cert_pem", one.cert}, {"key_pem", "not pem"}},
         "invalid key_pem"},
        {Json{{"domain", "../one.test"}, {"cert_pem", one.cert}, {"key_pem", one.key}},
         "invalid domain"},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/mail/sni", c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << r.body;
    }
    EXPECT_EQ(client->post("/api/v1/mail/sni", Json{{"domain", "one.test"}}).status, 400);

    // An empty wanted list while entries exist would wipe every domain.
    for (const Json& domains : {Json::array(), Json::array({"not a domain", " "})}) {
        HttpResponse r = reconcile(domains);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(
            r.body,
            R"x({"data":null,"error":"refused_wipe","message":"Leere Domain-Liste bei 2 )x"
            R"x(bestehenden SNI-Einträgen — reconcile abgelehnt (Schutz vor Mass-Delete)"})x");
    }
    EXPECT_EQ(changed(before, sniState()), "");
}

TEST_F(MailSNI, ReconcileLinksLineagesAndRemovesUnwantedDomains) {
    lineage("mail.a.test", {"mail.a.test"});
    lineage("shared.test", {"shared.test", "mail.c.test"});
    TestPem b = pem("mail.b.test");
    ASSERT_EQ(set("mail.b.test", b).status, 200);
    ASSERT_EQ(set("mail.x.test", pem("mail.x.test")).status, 200);
    ASSERT_EQ(set("mail.a.test", pem("mail.a.test")).status, 200);
    shell("touch /etc/postfix/sni/README /etc/dovecot/sni/mail.x.test.key.pem");

    HttpResponse r = reconcile({"mail.a.test", " MAIL.C.TEST", "not a domain!", "mail.b.test",
                                "mail.d.test", "mail.a.test"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"data":{"domains":4,"linked":2},"error":null,"message":"Mail-SNI reconciled"})");

    // Its own lineage replaces the pair set from PEM; a covering lineage serves mail.c.test.
    const std::string live = "/etc/letsencrypt/live/";
    for (const char* d : {"/etc/postfix/sni/", "/etc/dovecot/sni/"}) {
        EXPECT_EQ(stdfs::read_symlink(std::string(d) + "mail.a.test.pem"),
                  live + "mail.a.test/fullchain.pem");
        EXPECT_EQ(stdfs::read_symlink(std::string(d) + "mail.a.test.key"),
                  live + "mail.a.test/privkey.pem");
        EXPECT_EQ(stdfs::read_symlink(std::string(d) + "mail.c.test.pem"),
                  live + "shared.test/fullchain.pem");
        EXPECT_EQ(stdfs::read_symlink(std::string(d) + "mail.c.test.key"),
                  live + "shared.test/privkey.pem");
        EXPECT_FALSE(stdfs::exists(std::string(d) + "mail.d.test.pem"));
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(std::string(d) + "mail.x.test.pem")));
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(std::string(d) + "mail.x.test.key")));
    }
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/sni/mail.x.test.key.pem"));
    EXPECT_TRUE(stdfs::exists("/etc/postfix/sni/README"));
    EXPECT_EQ(fileText("/etc/postfix/sni/mail.b.test.pem"), b.cert);
    EXPECT_THAT(fileText("/etc/postfix/sni_maps"),
                ::testing::StartsWith("mail.a.test /etc/postfix/sni/mail.a.test.key"));
    EXPECT_THAT(fileText("/etc/postfix/sni_maps"), HasSubstr("\nmail.c.test "));
    EXPECT_THAT(fileText("/etc/postfix/sni_maps"), Not(HasSubstr("mail.x.test")));
    EXPECT_TRUE(serves("mail.c.test", "subject=CN = shared.test")) << served("mail.c.test");
    EXPECT_TRUE(serves("mail.a.test", "subject=CN = mail.a.test")) << served("mail.a.test");

    // Setting a linked domain from PEM replaces the links, never writing through them.
    const std::string lineageCert = fileText(live + "mail.a.test/fullchain.pem");
    TestPem own = pem("mail.a.test");
    ASSERT_EQ(set("mail.a.test", own).status, 200);
    EXPECT_FALSE(stdfs::is_symlink("/etc/postfix/sni/mail.a.test.pem"));
    EXPECT_EQ(fileText("/etc/postfix/sni/mail.a.test.pem"), own.cert);
    EXPECT_EQ(fileText(live + "mail.a.test/fullchain.pem"), lineageCert);

    // With every entry gone, an empty list is no wipe: the map parameter is emptied.
    for (const char* d : {"mail.a.test", "mail.b.test", "mail.c.test"}) {
        ASSERT_EQ(client->del(std::string("/api/v1/mail/sni/") + d).status, 200);
    }
    r = reconcile(Json::array());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"domains", 0}, {"linked", 0}}));
    EXPECT_EQ(runShell("postconf -h tls_server_sni_maps").output, "\n");
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/11-sni-tamrel.conf"),
              "# Veltrax — Mail SNI (auto-generated, do not edit)\n");

    // A reconcile that changes nothing tests and reloads nothing.
    const size_t calls = systemctlCalls().size();
    r = reconcile(Json::array());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"domains", 0}, {"linked", 0}}));
    EXPECT_THAT(callsSince(calls), Not(Contains("reload postfix")));
    EXPECT_THAT(callsSince(calls), Not(Contains("reload dovecot")));
}

TEST_F(MailSNI, ARefusedRebuildPutsEverythingBackAndAnswers500) {
    ASSERT_EQ(set("mail.a.test", pem("mail.a.test")).status, 200);
    ASSERT_TRUE(serves("mail.a.test", "subject=CN = mail.a.test"));
    auto before = sniState();
    TestPem b = pem("mail.b.test");

    for (const char* failure : {"reload postfix", "reload dovecot"}) {
        injectSystemctlFailure(failure);
        HttpResponse r = set("mail.b.test", b);
        EXPECT_EQ(r.status, 500) << failure;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("reload failed (rolled back)"));
        EXPECT_EQ(changed(before, sniState()), "") << failure;
        clearSystemctlFailures();
    }
    injectSystemctlFailure("reload dovecot");
    EXPECT_EQ(client->del("/api/v1/mail/sni/mail.a.test").status, 500);
    EXPECT_EQ(reconcile({"mail.b.test"}).status, 500);
    EXPECT_EQ(changed(before, sniState()), "");
    clearSystemctlFailures();

    // A Dovecot that reports 2.4 gets the 2.4 syntax, which the installed 2.3 "doveconf -n"
    // refuses.
    shell(
        "printf '#!/bin/sh\\n[ \"$1\" = --version ] && echo \"2.4.1 (abc)\" && exit 0\\n"
        "exec /usr/sbin/dovecot \"$@\"\\n' >/run/sandbox/bin/dovecot && "
        "chmod 755 /run/sandbox/bin/dovecot");
    before = sniState();
    HttpResponse r = set("mail.b.test", b);
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("dovecot sni set: validation failed"));
    EXPECT_EQ(changed(before, sniState()), "");
    EXPECT_TRUE(serves("mail.a.test", "subject=CN = mail.a.test")) << served("mail.a.test");
    EXPECT_TRUE(serves("mail.b.test", snakeoil)) << served("mail.b.test");
    stdfs::remove("/run/sandbox/bin/dovecot");
}

}  // namespace
}  // namespace tamrel::test

/*
 * Exercises the mail host name change in two ways. One test hands plain text to dovecotSSLConfFor;
 * the fixture tests place two Dovecot snippets in a test root, run configureMailHostname and
 * compare the recorded commands, the error fields and the files left behind. The recorder is not
 * passed to the call, so it has to exist before the call whose commands it reports.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/host_paths.hpp"
#include "mailsvc/hostname/mail_hostname.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::mailsvc::hostname {
namespace {

// Keys match as a whole, so ssl_cert_username_field stays although it starts with ssl_cert.
// Indentation and spacing around the equals sign are normalised; ssl_cert gets a < before its
// path, ssl_server_cert_file takes the path bare.
TEST(MailHostnameConf, CertificateLinesArePointedAtThePairAndCommentsStay) {
    const MailCertPair pair{"/c.pem", "/k.pem"};
    EXPECT_EQ(dovecotSSLConfFor("ssl = yes\n  ssl_cert = </old.pem\nssl_key=</old.key\n"
                                "#ssl_cert = </x\nssl_cert_username_field = cn\n"
                                "ssl_server_cert_file = /o\n\tssl_server_key_file=/o\n",
                                pair),
              "ssl = yes\nssl_cert = </c.pem\nssl_key = </k.pem\n#ssl_cert = </x\n"
              "ssl_cert_username_field = cn\nssl_server_cert_file = /c.pem\n"
              "ssl_server_key_file = /k.pem\n");
    // Without an active certificate line nothing is appended, and a missing final newline stays
    // missing.
    EXPECT_EQ(dovecotSSLConfFor("#ssl_cert = </x\n#ssl_key = </y", pair),
              "#ssl_cert = </x\n#ssl_key = </y");
}

using Calls = std::vector<std::vector<std::string>>;

// A host name without a certificate lineage: both services get the snakeoil pair.
const std::string unitHost = "mx.hostname-unit.test";
const std::string sslConfText = "ssl = yes\nssl_cert = </old.pem\nssl_key = </old.key\n";

class MailHostnameChange : public testing::Test {
  protected:
    void SetUp() override {
        paths = dir.mailHostname();
        dir.write("dovecot/conf.d/10-ssl.conf", sslConfText);
        dir.write("dovecot/conf.d/99-tamrel-ssl.conf", "ssl_cert = </legacy.pem\n");
    }
    // Order matters here: four settings, then both checkers. The success test appends the reloads
    // to this list, the refusal test cuts it off at the failing checker.
    static Calls settingsAndChecks() {
        return {{"postconf", "-e", "myhostname=" + unitHost},
                {"postconf", "-e", std::string("smtpd_tls_cert_file=") + host::snakeoilCertPath},
                {"postconf", "-e", std::string("smtpd_tls_key_file=") + host::snakeoilKeyPath},
                {"postconf", "-e", "smtpd_tls_security_level=may"},
                {"postfix", "check"},
                {"doveconf", "-n"}};
    }

    test::TestRoot dir;
    MailHostnamePaths paths;
};

TEST_F(MailHostnameChange, SetsBothServicesThenReloadsThem) {
    exec::RecordingRunner recorder;
    auto configured = configureMailHostname(unitHost, paths);
    ASSERT_TRUE(configured) << configured.error().error;
    EXPECT_EQ(dumpJson(toJson(*configured)), R"({"hostname":"mx.hostname-unit.test"})");
    Calls expected = settingsAndChecks();
    expected.push_back({"systemctl", "reload", "postfix"});
    expected.push_back({"systemctl", "reload", "dovecot"});
    EXPECT_EQ(recorder.calls(), expected);
    // The expected text comes from the same function, so this proves which pair was written and
    // not the rewriting rules.
    EXPECT_EQ(test::fileText(paths.dovecotSSLConf),
              dovecotSSLConfFor(sslConfText, {host::snakeoilCertPath, host::snakeoilKeyPath}));
    EXPECT_FALSE(std::filesystem::exists(paths.legacyServerCertConf));
}

// Either checker's refusal puts Dovecot's snippets back and reloads nothing.
TEST_F(MailHostnameChange, ARefusedCheckPutsTheSnippetsBack) {
    const struct {
        std::vector<std::string> checker;
        const char* message;
    } cases[] = {{{"postfix", "check"}, "Postfix-Configuration ungültig"},
                 {{"doveconf", "-n"}, "Dovecot-Configuration ungültig"}};
    // SetUp runs once per test, not per case, so the second case relies on the files the first
    // refusal restored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        exec::RecordingRunner refusing;
        refusing.answer(
            c.checker,
            exec::RunResult{.exitCode = 1, .out = "fatal: refused\n", .err = "fatal: refused\n"});
        auto configured = configureMailHostname(unitHost, paths);
        ASSERT_FALSE(configured);
        EXPECT_EQ(configured.error().status, 500);
        EXPECT_EQ(configured.error().message, c.message);
        EXPECT_NE(configured.error().error.find("fatal: refused"), std::string::npos)
            << configured.error().error;
        // Drops commands from the end until the refusing checker is last: postfix check leaves
        // five of the six, doveconf -n leaves all six. Equality then rules out a reload.
        Calls ran = settingsAndChecks();
        while (ran.back() != c.checker) ran.pop_back();
        EXPECT_EQ(refusing.calls(), ran);
        EXPECT_EQ(test::fileText(paths.dovecotSSLConf), sslConfText);
        EXPECT_EQ(test::fileText(paths.legacyServerCertConf), "ssl_cert = </legacy.pem\n");
    }
}

}  // namespace
}  // namespace tamrel::mailsvc::hostname

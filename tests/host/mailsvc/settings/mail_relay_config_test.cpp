// The relay, TLS, size and greylisting settings through the running agent, against Debian's own
// postconf and postmap: the settings round-trip, the password reaches only the 0600 map (never an
// argument, a log line or an answer), a configuration Postfix's checker refuses leaves main.cf and
// the SASL files byte for byte as they were, and relay values that would break their line are
// refused before anything is written.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The space inside tests that the password reaches the map as one piece, neither cut nor quoted.
constexpr const char* password = "s3cr3t-Pass word";
constexpr const char* argvLog = "/tmp/postfix-tools-argv.log";

// The agent, Postfix and the tool log are shared by the whole suite. Tests that need a relay
// therefore store one first, and those that disturb Postfix set it right again before they end.
class MailRelayConfig : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        // postconf and postmap as the agent finds them first on its path: they record their
        // arguments and run the real tool.
        for (const char* tool : {"postconf", "postmap"}) {
            // The wrapper appends its arguments to the log and then becomes the real tool by exec,
            // so output and exit status reach the caller unchanged. A password passed on the
            // command line would show up in that log.
            shell(std::string("printf '#!/bin/sh\\necho \"$*\" >>") + argvLog +
                  "\\nexec /usr/sbin/" + tool + " \"$@\"\\n' >/usr/local/sbin/" + tool +
                  " && chmod 755 /usr/local/sbin/" + tool);
        }
        shell("mkdir -p /etc/rspamd/local.d");
        startAgent();
    }

    static Json configWithRelay() {
        return Json{{"relay_host", "smtp.relay.test"}, {"relay_port", 587},
                    {"relay_user", "ann@a.test"},      {"relay_password", password},
                    {"relay_tls", "encrypt"},          {"message_size_limit_mb", 25},
                    {"greylisting_enabled", false}};
    }
};

TEST_F(MailRelayConfig, SettingsRoundTripAndThePasswordStaysInTheMap) {
    auto put = client->put("/api/v1/mail/config", configWithRelay());
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(
        put.json(),
        (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Mail configuration updated"}}));
    // The Rspamd scores are written through a route of their own but read back with the mail
    // configuration, so they are set here for the full comparison below.
    ASSERT_EQ(client
                  ->put("/api/v1/mail/rspamd-actions",
                        Json{{"reject", 14.5}, {"greylist", 5}, {"add_header", 7}})
                  .status,
              200);

    auto got = client->get("/api/v1/mail/config");
    // The comparison covers the whole body, so an extra key such as relay_password would fail it.
    EXPECT_EQ(got.json(), (Json{{"data",
                                 {{"relay_host", "smtp.relay.test"},
                                  {"relay_port", 587},
                                  {"relay_user", "ann@a.test"},
                                  {"relay_tls", "encrypt"},
                                  {"message_size_limit_mb", 25},
                                  {"greylisting_enabled", false},
                                  {"rspamd_reject", 14.5},
                                  {"rspamd_greylist", 5.0},
                                  {"rspamd_add_header", 7.0}}},
                                {"error", nullptr},
                                {"message", ""}}));
    // With -h postconf prints bare values, one per line in the order asked. The limit is given in
    // units of 1024 * 1024 bytes: 25 * 1048576 = 26214400. The brackets around the host make
    // Postfix connect to it directly without an MX lookup.
    EXPECT_EQ(runShell("postconf -h relayhost smtp_sasl_auth_enable smtp_sasl_password_maps "
                       "smtp_sasl_security_options message_size_limit")
                  .output,
              "[smtp.relay.test]:587\nyes\nhash:/etc/postfix/sasl_passwd\nnoanonymous\n26214400\n");
    // The key has to be spelled exactly like relayhost, brackets and port included, because
    // Postfix looks the credentials up under that text.
    EXPECT_EQ(fileText("/etc/postfix/sasl_passwd"),
              std::string("[smtp.relay.test]:587 ann@a.test:") + password + "\n");
    // Postfix reads the compiled .db and not the text file, so the entry is also queried through
    // postmap. A map that was written but not compiled would fail here.
    EXPECT_EQ(runShell("/usr/sbin/postmap -q '[smtp.relay.test]:587' hash:/etc/postfix/sasl_passwd")
                  .output,
              std::string("ann@a.test:") + password + "\n");
    EXPECT_EQ(modeOf("/etc/postfix/sasl_passwd"), 0600u);
    // The compiled map holds the password as well, so it needs the same narrow mode as its source.
    EXPECT_EQ(modeOf("/etc/postfix/sasl_passwd.db"), 0600u);
    EXPECT_EQ(fileText("/etc/rspamd/local.d/greylist.conf"),
              "# Managed by tamrel Sitedesk\nenabled = false;\n");

    // The search is for the first part of the password, so a copy cut at the space or quoted in
    // some way would still be found.
    EXPECT_THAT(fileText(argvLog), Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(agent->output(), Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(got.body, Not(HasSubstr("s3cr3t")));
}

TEST_F(MailRelayConfig, AnUpdateWithoutARelayRemovesItAndItsCredentials) {
    ASSERT_EQ(client->put("/api/v1/mail/config", configWithRelay()).status, 200);
    // A user without a relay writes no credentials either.
    auto put = client->put("/api/v1/mail/config",
                           Json{{"relay_user", "ann@a.test"}, {"message_size_limit_mb", 1}});
    ASSERT_EQ(put.status, 200) << put.body;
    // The expected lines are an empty relayhost, "no", an empty map setting and "noanonymous". The
    // last one may stay, as it has no effect while authentication is off.
    EXPECT_EQ(runShell("postconf -h relayhost smtp_sasl_auth_enable smtp_sasl_password_maps "
                       "smtp_sasl_security_options")
                  .output,
              "\nno\n\nnoanonymous\n");
    // Clearing the settings alone would leave the old password on disk, in the text file and in
    // its compiled form, so both have to be gone.
    EXPECT_FALSE(std::filesystem::exists("/etc/postfix/sasl_passwd"));
    EXPECT_FALSE(std::filesystem::exists("/etc/postfix/sasl_passwd.db"));
    const Json data = client->get("/api/v1/mail/config").json()["data"];
    EXPECT_EQ(data["relay_host"], "");
    // Without a relay the port reads as 0 and the host and user as empty strings. The keys stay in
    // the answer.
    EXPECT_EQ(data["relay_port"], 0);
    EXPECT_EQ(data["relay_user"], "");
    EXPECT_EQ(data["message_size_limit_mb"], 1);
    EXPECT_EQ(data["greylisting_enabled"], false) << "an absent switch leaves the file";
}

TEST_F(MailRelayConfig, ARefusedCheckPutsMainCfAndTheSaslFilesBack) {
    ASSERT_EQ(client->put("/api/v1/mail/config", configWithRelay()).status, 200);
    // A setting the checker refuses and postmap does not read.
    shell("postconf -e command_directory=/nonexistent");
    // The copy is taken after the broken setting went in, since postconf -e itself edits main.cf.
    // The rollback must restore this state, broken setting included, and not an earlier one.
    const std::string mainCf = fileText("/etc/postfix/main.cf");
    const std::string map = fileText("/etc/postfix/sasl_passwd");
    const std::string db = fileText("/etc/postfix/sasl_passwd.db");

    // Host, user, password, size and greylisting all differ from the stored ones, so anything left
    // behind by a partial rollback changes at least one of the compared files.
    auto refused = client->put("/api/v1/mail/config", Json{{"relay_host", "other.relay.test"},
                                                           {"relay_user", "bob@b.test"},
                                                           {"relay_password", "another"},
                                                           {"message_size_limit_mb", 50},
                                                           {"greylisting_enabled", true}});
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["data"], nullptr);
    EXPECT_THAT(refused.json()["error"].get<std::string>(), HasSubstr("postfix check failed"));
    EXPECT_EQ(refused.json()["message"], "Postfix-Configuration ungültig");
    // This comparison has to come before command_directory is set right, because that call
    // rewrites main.cf.
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), mainCf);
    shell("postconf -e command_directory=/usr/sbin");
    EXPECT_EQ(fileText("/etc/postfix/sasl_passwd"), map);
    EXPECT_EQ(fileText("/etc/postfix/sasl_passwd.db"), db);
    EXPECT_EQ(fileText("/etc/rspamd/local.d/greylist.conf"),
              "# Managed by tamrel Sitedesk\nenabled = false;\n")
        << "the switch changes only with an accepted Postfix part";
    EXPECT_EQ(runShell("postfix check").status, 0);
}

// Postfix not taking the settings (here: not running, so its reload fails) is a failure, and the
// files it would read at its next start are those it ran.
TEST_F(MailRelayConfig, AFailedReloadPutsMainCfAndTheSaslFilesBack) {
    ASSERT_EQ(client->put("/api/v1/mail/config", configWithRelay()).status, 200);
    const std::string mainCf = fileText("/etc/postfix/main.cf");
    const std::string map = fileText("/etc/postfix/sasl_passwd");
    // The new settings themselves are valid, so the request gets past Postfix's check and fails at
    // the reload, a later step than in the test above.
    shell("systemctl stop postfix");

    auto failed = client->put("/api/v1/mail/config", Json{{"relay_host", "other.relay.test"},
                                                          {"relay_user", "bob@b.test"},
                                                          {"relay_password", "another"},
                                                          {"greylisting_enabled", true}});
    // Postfix is started again before the results are looked at, so the tests that follow find it
    // running. It starts on the files that were put back.
    shell("systemctl start postfix");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["data"], nullptr);
    EXPECT_THAT(failed.json()["error"].get<std::string>(),
                HasSubstr("postfix mail config: reload failed (rolled back): "));
    EXPECT_EQ(failed.json()["message"], "Postfix-Reload fehlgeschlagen — Änderung zurückgesetzt");
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(fileText("/etc/postfix/sasl_passwd"), map);
    EXPECT_EQ(fileText("/etc/rspamd/local.d/greylist.conf"),
              "# Managed by tamrel Sitedesk\nenabled = false;\n");
}

TEST_F(MailRelayConfig, RelayValuesThatBreakTheirLineWriteNothing) {
    ASSERT_EQ(client->put("/api/v1/mail/config", configWithRelay()).status, 200);
    const std::string mainCf = fileText("/etc/postfix/main.cf");
    const std::string map = fileText("/etc/postfix/sasl_passwd");
    // A space or line feed in the host would break its main.cf line, and the second row would even
    // add a setting of its own. A colon in the user would shift the border between user and
    // password in the map. The NUL row counts 10 characters plus the NUL, 11 in all, and the last
    // row sends the port as a string.
    const Json refused[] = {
        Json{{"relay_host", "relay.test other"}},
        Json{{"relay_host", "relay.test\ndefault_transport = error"}},
        Json{{"relay_host", "relay.test"}, {"relay_user", "ann:x"}},
        Json{{"relay_host", "relay.test"}, {"relay_user", "ann bob"}},
        Json{{"relay_host", "relay.test"}, {"relay_user", "ann"}, {"relay_password", "a\nb"}},
        Json{{"relay_host", std::string("relay.test\0", 11)}},
        Json{{"relay_port", "587"}},
    };
    for (const Json& body : refused) {
        auto answer = client->put("/api/v1/mail/config", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        // These refusals carry just "error", unlike the 500 answers above, which also have "data"
        // and "message".
        EXPECT_EQ(answer.json().size(), 1u) << answer.body;
        EXPECT_TRUE(answer.json().contains("error")) << answer.body;
    }
    // Checked once after all the requests, this covers every row: a single one that wrote
    // something would leave its trace here.
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(fileText("/etc/postfix/sasl_passwd"), map);
}

}  // namespace
}  // namespace tamrel::test

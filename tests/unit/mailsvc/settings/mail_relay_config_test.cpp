/*
 * Follows the relay settings from single values up to the JSON answer. The first tests call pure
 * functions for the relay value, the SASL map, the greylisting switch and the checks on a request.
 * The last one reads everything at once: four postconf calls answered by a recorder, plus three
 * files in a temporary directory. It runs twice, once with all sources present and once with each
 * of them failing or missing, so that both the values and the defaults are pinned down.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/settings/mail_relay_config.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc {
namespace {

TEST(MailRelayConfig, RelayValuesReadBackAsThePanelWroteThem) {
    struct Case {
        const char* value;
        const char* host;
        int port;
    } cases[] = {
        {"[smtp.relay.test]:587", "smtp.relay.test", 587},
        {" [smtp.relay.test] ", "smtp.relay.test", 0},
        {"smtp.relay.test:25", "smtp.relay.test:25", 0},
        {"[2001:db8::1]:2525", "2001:db8::1", 2525},
        {"[relay.test]:x", "relay.test", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        // The brackets are what tells a port from the colons of an IPv6 address. Without them
        // nothing is split, so "smtp.relay.test:25" remains one host; with them, "[relay.test]:x"
        // keeps its host and loses the unreadable port.
        const RelayHost parsed = parseRelayHost(c.value);
        EXPECT_EQ(parsed.host, c.host) << c.value;
        EXPECT_EQ(parsed.port, c.port) << c.value;
    }
    EXPECT_EQ(relayHostValue("relay.test", 0), "[relay.test]");
    // A port below 1 means none was given, so no ":-3" can end up in the value.
    EXPECT_EQ(relayHostValue("relay.test", -3), "[relay.test]");
    EXPECT_EQ(relayHostValue("relay.test", 587), "[relay.test]:587");
}

TEST(MailRelayConfig, SaslMapLineAndItsUser) {
    // The password may hold colons and blanks, since the user ends at the first colon after the
    // lookup key. An empty password drops the colon as well.
    EXPECT_EQ(saslPasswdText("[r.test]:587", "ann", "p:w d"), "[r.test]:587 ann:p:w d\n");
    EXPECT_EQ(saslPasswdText("[r.test]", "ann", ""), "[r.test] ann\n");
    EXPECT_EQ(saslUserFrom("# c\n\nlonely\n[r.test]:587 ann:secret\n[x] bob\n"), "ann");
    EXPECT_EQ(saslUserFrom("[r.test] ann\n"), "ann");
    EXPECT_EQ(saslUserFrom(""), "");
}

TEST(MailRelayConfig, GreylistingIsOffOnlyByAnUncommentedFalse) {
    EXPECT_FALSE(greylistingOnIn(greylistSwitchText(false)));
    EXPECT_TRUE(greylistingOnIn(greylistSwitchText(true)));
    EXPECT_TRUE(greylistingOnIn("# enabled = false;\n"));
    // An active false wins although a true stands before it; neither blanks around the sign nor a
    // closing semicolon are needed.
    EXPECT_FALSE(greylistingOnIn("enabled = true;\n  enabled=false\n"));
    EXPECT_EQ(greylistSwitchText(false), "# Managed by tamrel Sitedesk\nenabled = false;\n");
}

TEST(MailRelayConfig, RelayFieldsThatWouldBreakTheirLineAreRefused) {
    // A password is held to less than a user: "p: w#" passes, while a blank or a colon in the user
    // is refused below. A request with no fields set passes too.
    const updateMailConfigRequest accepted[] = {
        {.RelayHost = "smtp.relay.test", .RelayUser = "ann@a.test", .RelayPassword = "p: w#"},
        {.RelayHost = "192.0.2.7"},
        {.RelayHost = "2001:db8::7", .RelayTLS = "encrypt"},
        {},
    };
    for (const auto& req : accepted) EXPECT_FALSE(mailConfigRefusal(req)) << req.RelayHost;

    // Each entry has one bad field. A line break would start a setting of its own, a bracket would
    // close the host early, and a NUL needs the explicit length, because a bare literal would end
    // there and look acceptable.
    const updateMailConfigRequest refused[] = {
        {.RelayHost = "relay.test\nmydestination = x"},
        {.RelayHost = "relay.test other"},
        {.RelayHost = "relay.test]:25 [evil"},
        {.RelayHost = "192.0.2.0/24"},
        {.RelayHost = "-relay.test"},
        {.RelayHost = std::string("relay.test\0x", 12)},
        {.RelayHost = "r.test", .RelayUser = "ann bob"},
        {.RelayHost = "r.test", .RelayUser = "ann:pw"},
        {.RelayHost = "r.test", .RelayUser = std::string("ann\0", 4)},
        {.RelayHost = "r.test", .RelayUser = "ann", .RelayPassword = "pw\nx"},
        {.RelayHost = "r.test", .RelayUser = "ann", .RelayPassword = std::string("p\0w", 3)},
        {.RelayTLS = "may\r"},
    };
    for (const auto& req : refused) {
        EXPECT_TRUE(mailConfigRefusal(req)) << req.RelayHost << "|" << req.RelayUser;
    }
    EXPECT_EQ(*mailConfigRefusal({.RelayTLS = "may\n"}),
              "relay_tls must not contain line breaks or NUL characters");
}

// The answer keeps its keys, their order and their kinds (a count of MiB, scores with a
// fraction) as the panel reads them.
TEST(MailRelayConfig, SettingsAreReadFromPostconfAndTheFilesAndAFailedReadGivesTheDefault) {
    // The list serves twice: each entry is the key for an answer, and the whole is the expected
    // sequence of calls. With -h, postconf prints the value without its name.
    const std::vector<std::vector<std::string>> reads{
        {"postconf", "-h", "relayhost"},
        {"postconf", "-h", "smtp_sasl_auth_enable"},
        {"postconf", "-h", "smtp_tls_security_level"},
        {"postconf", "-h", "message_size_limit"},
    };
    test::TempDir dir;
    const MailConfigFiles files{.saslPasswd = dir / "sasl_passwd",
                                .greylistSwitch = dir / "greylist.conf",
                                .actions = dir / "actions.conf"};
    {
        // The user in the answer comes from this line, as postconf does not give it; the password
        // has no key in the answer.
        dir.write("sasl_passwd", "[smtp.relay.test]:587 ann@a.test:secret\n");
        dir.write("greylist.conf", greylistSwitchText(false));
        dir.write("actions.conf", "reject = 12;\ngreylist = 4.5;\nadd_header = 6;\n");
        exec::RecordingRunner recorder;
        recorder.answer(reads[0], exec::RunResult{.exitCode = 0, .out = "[smtp.relay.test]:587\n"});
        recorder.answer(reads[1], exec::RunResult{.exitCode = 0, .out = "yes\n"});
        recorder.answer(reads[2], exec::RunResult{.exitCode = 0, .out = "encrypt\n"});
        // 20971520 bytes divided by 1048576 gives the 20 MiB expected below.
        recorder.answer(reads[3], exec::RunResult{.exitCode = 0, .out = "20971520\n"});
        // Comparing the dumped text rather than the JSON value also checks key order and number
        // kinds: 12 from the file has to come out as 12.0.
        EXPECT_EQ(toJson(readMailConfig(files)).dump(),
                  R"({"relay_host":"smtp.relay.test","relay_port":587,"relay_user":"ann@a.test",)"
                  R"("relay_tls":"encrypt","message_size_limit_mb":20,"greylisting_enabled":false,)"
                  R"("rspamd_reject":12.0,"rspamd_greylist":4.5,"rspamd_add_header":6.0})");
        EXPECT_EQ(recorder.calls(), reads);
    }
    // What a failed read printed is not taken for the setting; without the files greylisting
    // counts as on and the scores as 0.
    const test::TempDir empty;
    exec::RecordingRunner recorder;
    // The single word answers all four reads, as the recorder matches leading arguments. If the
    // exit status were ignored, stale.relay.test and port 25 would show up below in place of the
    // empty host and 0.
    recorder.answer({"postconf"}, exec::RunResult{.exitCode = 1,
                                                  .out = "[stale.relay.test]:25\n",
                                                  .err = "postconf: fatal\n"});
    EXPECT_EQ(toJson(readMailConfig({.saslPasswd = empty / "sasl_passwd",
                                     .greylistSwitch = empty / "greylist.conf",
                                     .actions = empty / "actions.conf"}))
                  .dump(),
              R"({"relay_host":"","relay_port":0,"relay_user":"","relay_tls":"may",)"
              R"("message_size_limit_mb":10,"greylisting_enabled":true,"rspamd_reject":0.0,)"
              R"("rspamd_greylist":0.0,"rspamd_add_header":0.0})");
}

}  // namespace
}  // namespace tamrel::mailsvc

/*
 * Checks the text conversions behind a mail server's relay settings: a relay value to host and
 * port and back, the SASL map line and the user read out of it, the greylisting switch, and the
 * refusal of request fields that would not fit their line. Each call takes strings or a request
 * and is judged by what it returns, so the tests share no state and need no order.
 */
#include <string>

#include <gtest/gtest.h>

#include "mailsvc/settings/mail_relay_config.hpp"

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
        // A colon splits off a port only behind the closing bracket: "[2001:db8::1]:2525" gives
        // the address and 2525, while "smtp.relay.test:25" stays whole as the host with port 0. A
        // port that is not a number also reads as 0.
        const RelayHost parsed = parseRelayHost(c.value);
        EXPECT_EQ(parsed.host, c.host) << c.value;
        EXPECT_EQ(parsed.port, c.port) << c.value;
    }
    EXPECT_EQ(relayHostValue("relay.test", 0), "[relay.test]");
    EXPECT_EQ(relayHostValue("relay.test", -3), "[relay.test]");
    EXPECT_EQ(relayHostValue("relay.test", 587), "[relay.test]:587");
}

TEST(MailRelayConfig, SaslMapLineAndItsUser) {
    EXPECT_EQ(saslPasswdText("[r.test]:587", "ann", "p:w d"), "[r.test]:587 ann:p:w d\n");
    EXPECT_EQ(saslPasswdText("[r.test]", "ann", ""), "[r.test] ann\n");
    // The comment, the blank line and the one-word line are passed over; the first line with two
    // fields decides, so the answer is ann and not bob. The name ends at the first colon.
    EXPECT_EQ(saslUserFrom("# c\n\nlonely\n[r.test]:587 ann:secret\n[x] bob\n"), "ann");
    EXPECT_EQ(saslUserFrom("[r.test] ann\n"), "ann");
    EXPECT_EQ(saslUserFrom(""), "");
}

TEST(MailRelayConfig, GreylistingIsOffOnlyByAnUncommentedFalse) {
    EXPECT_FALSE(greylistingOnIn(greylistSwitchText(false)));
    EXPECT_TRUE(greylistingOnIn(greylistSwitchText(true)));
    EXPECT_TRUE(greylistingOnIn("# enabled = false;\n"));
    EXPECT_FALSE(greylistingOnIn("enabled = true;\n  enabled=false\n"));
    EXPECT_EQ(greylistSwitchText(false), "# Managed by tamrel Sitedesk\nenabled = false;\n");
}

TEST(MailRelayConfig, RelayFieldsThatWouldBreakTheirLineAreRefused) {
    const updateMailConfigRequest accepted[] = {
        {.RelayHost = "smtp.relay.test", .RelayUser = "ann@a.test", .RelayPassword = "p: w#"},
        {.RelayHost = "192.0.2.7"},
        {.RelayHost = "2001:db8::7", .RelayTLS = "encrypt"},
        {},
    };
    for (const auto& req : accepted) EXPECT_FALSE(mailConfigRefusal(req)) << req.RelayHost;

    // The strings with an explicit length carry a NUL: built from the bare literal,
    // "relay.test\0x" would end after ten characters and be an acceptable host.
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

}  // namespace
}  // namespace tamrel::mailsvc

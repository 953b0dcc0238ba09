/*
 * Feeds fixed fail2ban-client replies to the two parsers, one for a single jail's bans and one for
 * the list of jails. Both work on plain text, so no fail2ban is needed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firewall/fail2ban/fail2ban_client.hpp"

namespace tamrel::firewall {
namespace {

TEST(Fail2banStatus, AJailsBansKeepIPv6AddressesWhole) {
    JailBans bans = readJailBans(
        "Status for the jail: sshd\n"
        "|- Filter\n"
        "|  |- Currently failed:\t0\n"
        "|  |- Total failed:\t12\n"
        "|  `- File list:\t/var/log/auth.log\n"
        "`- Actions\n"
        "   |- Currently banned:\t2\n"
        "   |- Total banned:\t7\n"
        "   `- Banned IP list:\t192.0.2.10 2001:db8::1\n");
    EXPECT_EQ(bans.current, 2);
    EXPECT_EQ(bans.total, 7);
    EXPECT_EQ(bans.addresses, (std::vector<std::string>{"192.0.2.10", "2001:db8::1"}));

    // A count that is no number becomes 0. A list line without addresses gives an empty list,
    // while a reply without that line, as below, gives no list at all.
    bans = readJailBans("   |- Total banned:\tmany\n   `- Banned IP list:\t\n");
    EXPECT_EQ(bans.total, 0);
    EXPECT_EQ(bans.addresses, std::vector<std::string>{});
    EXPECT_EQ(readJailBans("Status for the jail: sshd\n").addresses, std::nullopt);
}

TEST(Fail2banStatus, TheJailListIsSplitAtCommas) {
    const std::string status =
        "Status\n|- Number of jail:\t2\n`- Jail list:\tsshd, postfix-sasl ,\n";
    // Blanks around a name are trimmed, and the empty piece after the last comma is dropped.
    EXPECT_EQ(parseJailList(status), (std::vector<std::string>{"sshd", "postfix-sasl"}));
    EXPECT_TRUE(parseJailList("Status\n|- Number of jail:\t0\n`- Jail list:\t\n").empty());
    EXPECT_TRUE(parseJailList("Server replied: ok\n").empty());
}

}  // namespace
}  // namespace tamrel::firewall

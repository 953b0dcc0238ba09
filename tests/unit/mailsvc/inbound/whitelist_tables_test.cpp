/*
 * Pins down the text side of the whitelist without files or commands: a Hosts string is split into
 * entries, each entry is vetted or classified, and the entries are rendered into three table
 * texts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/inbound/whitelist_tables.hpp"

namespace tamrel::mailsvc::inbound {
namespace {

using Entries = std::vector<std::string>;

TEST(InboundWhitelist, EntriesAreSplitAtEverySeparatorKeepingOrderAndRepeats) {
    EXPECT_EQ(whitelistEntries("mx1.up.test; mx2.up.test\n 192.0.2.7 ,,;\n\nmx1.up.test"),
              (Entries{"mx1.up.test", "mx2.up.test", "192.0.2.7", "mx1.up.test"}));
    EXPECT_EQ(whitelistEntries(" ,; \n "), Entries{});
}

TEST(InboundWhitelist, AddressesAndNetworksAreToldFromNames) {
    for (const char* yes : {"192.0.2.7", "198.51.100.0/24", "2001:db8::1", "::ffff:192.0.2.1",
                            "2001:db8::/32", "192.0.2.1/abc", " 10.0.0.1 "}) {
        EXPECT_TRUE(looksLikeIPOrCIDR(yes)) << yes;
    }
    for (const char* no :
         {"", "mx.up.test", "192.0.2", "192.0.2.07", "256.1.1.1", "fe80::1%eth0", "up.test/24"}) {
        EXPECT_FALSE(looksLikeIPOrCIDR(no)) << no;
    }
}

TEST(InboundWhitelist, TablesListTheEntriesThenLoopback) {
    const Entries entries{"mx.up.test",  "192.0.2.7", "198.51.100.9/24",
                          "2001:db8::1", "192.0.2",   "192.0.2.1/abc"};
    EXPECT_EQ(clientAccessText(entries),
              "# Managed by panel — only listed hosts may deliver incoming mail\n"
              "mx.up.test OK\n192.0.2.7 OK\n198.51.100.9/24 OK\n2001:db8::1 OK\n192.0.2 OK\n"
              "192.0.2.1/abc OK\n127.0.0.1 OK\n::1 OK\n");
    EXPECT_EQ(clientAccessCidrText(entries),
              "# Managed by panel — listed addresses and networks may deliver\n"
              "192.0.2.7/32 OK\n198.51.100.0/24 OK\n2001:db8::1/128 OK\n"
              "127.0.0.1/32 OK\n::1/128 OK\n");
    EXPECT_EQ(milterBypassText(entries),
              "# Managed by panel — trusted upstream hosts bypass rspamd milter\n"
              "192.0.2.7/32 DISABLE\n198.51.100.9/24 DISABLE\n2001:db8::1/128 DISABLE\n"
              "192.0.2.1/abc DISABLE\n127.0.0.1/32 DISABLE\n::1/128 DISABLE\n");
    // A list of names alone still yields the loopback lines.
    EXPECT_EQ(milterBypassText({"mx.up.test"}),
              "# Managed by panel — trusted upstream hosts bypass rspamd milter\n"
              "127.0.0.1/32 DISABLE\n::1/128 DISABLE\n");
}

TEST(InboundWhitelist, EntriesThatCannotBeAKeyAreRefused) {
    EXPECT_FALSE(whitelistEntryRefusal("mx.up.test"));
    // The explicit length 5 keeps the NUL and the text behind it; a plain literal would shrink to
    // \"mx\" and pass.
    for (const std::string& bad :
         Entries{"mx up.test", "mx\tup", "#mx", std::string("mx\0up", 5), "mx\rup"}) {
        EXPECT_TRUE(whitelistEntryRefusal(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::mailsvc::inbound

/*
 * Checks how a peer address is turned into a key for counting connections, into text, and into a
 * match against a configured source. In all three an IPv4 address mapped into IPv6 must act as the
 * plain IPv4 address, since a dual-stack listener reports it in the mapped form.
 */
#include "core/http/peer_address.hpp"

#include <gtest/gtest.h>

namespace tamrel::http {
namespace {

using boost::asio::ip::make_address;

TEST(ConnectionCountKey, IPv4OnItsOwnAndIPv6ByItsSlash64) {
    struct Case {
        const char* peer;
        const char* key;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"::ffff:203.0.113.7", "203.0.113.7"},  // as the dual-stack listener sees IPv4
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%1", "fe80::/64"},  // the scope is no part of the prefix
    };
    for (const Case& c : cases) {
        // An IPv6 key keeps the first four groups, so 2001:db8:1:2::1 and
        // 2001:db8:1:2:aaaa:bbbb:cccc:dddd share one count.
        EXPECT_EQ(connectionCountKey(make_address(c.peer)), c.key) << c.peer;
    }
}

TEST(PeerAddressText, MappedIPv4ShownAsIPv4AndIPv6Whole) {
    EXPECT_EQ(peerAddressText(make_address("::ffff:198.51.100.1")), "198.51.100.1");
    EXPECT_EQ(peerAddressText(make_address("2001:db8::5")), "2001:db8::5");
}

TEST(TrustedSource, MatchesItsAddressOrPrefixOnly) {
    struct Case {
        const char* source;
        const char* peer;
        bool trusted;
    } cases[] = {
        {"198.51.100.7", "198.51.100.7", true},
        {"198.51.100.7", "::ffff:198.51.100.7", true},  // IPv4 on the dual-stack listener
        {"198.51.100.7", "198.51.100.8", false},
        {"198.51.100.0/24", "198.51.100.200", true},
        {"198.51.100.0/24", "198.51.101.1", false},
        {"2001:db8:1::/48", "2001:db8:1:ffff::1", true},
        {"2001:db8:1::/48", "2001:db8:2::1", false},
        {"2001:db8::1", "::ffff:198.51.100.7", false},
        {"198.51.100.7", "2001:db8::1", false},
        {"", "198.51.100.7", false},
    };
    for (const Case& c : cases) {
        auto source = TrustedSource::parse(c.source);
        // An empty source parses as well, but then matches no peer in the table; only malformed
        // text makes parse() fail.
        ASSERT_TRUE(source) << c.source;
        EXPECT_EQ(source->contains(make_address(c.peer)), c.trusted) << c.source << " " << c.peer;
    }
    // A host name, prefixes longer than the 32 bits of IPv4 and the 128 of IPv6, and an address
    // with three parts.
    for (const char* bad : {"panel.example", "198.51.100.7/33", "2001:db8::/129", "1.2.3"}) {
        EXPECT_FALSE(TrustedSource::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::http

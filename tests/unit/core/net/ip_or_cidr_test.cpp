/*
 * Checks the test for an address or a prefix in IPv4 or IPv6 notation. Accepted texts go through
 * isIPOrCIDR; refused ones must also yield nothing from canonicalIPOrCIDR, so the two functions
 * cannot disagree on them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/ip_text.hpp"

namespace tamrel::net {
namespace {

TEST(IPOrCIDR, AddressesAndPrefixesPass) {
    for (const char* good : {"203.0.113.7", "203.0.113.0/24", "2001:db8::1", "2001:DB8::/32",
                             "::ffff:192.0.2.1", "::1/128", "0.0.0.0/0"}) {
        EXPECT_TRUE(isIPOrCIDR(good)) << good;
    }
}

// inet_pton reads a C string: whatever follows a NUL must not slip through with the address.
TEST(IPOrCIDR, AnythingOutsideTheNotationIsRefused) {
    // Held as std::string because the entries with a NUL need their full length; as C strings they
    // would shrink to a valid address and be accepted.
    const std::vector<std::string> bad = {
        "",
        std::string("1.2.3.4\0\n[evil]\naction = x", 26),
        std::string("2001:db8::1\0x", 13),
        std::string("10.0.0.0/8\0x", 12),
        "1.2.3.4\n",
        "1.2.3.4 ",
        " 1.2.3.4",
        "1.2.3.4/24 5.6.7.8",
        "fe80::1%eth0",
        "1.2.3.4/",
        "1.2.3.4/33",
        "1.2.3.4/024",
        "::1/129",
        "1.2.3.4;",
        "localhost",
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(isIPOrCIDR(text)) << testing::PrintToString(text);
        EXPECT_FALSE(canonicalIPOrCIDR(text)) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tamrel::net

/*
 * Checks which addresses count as internal, and how address texts are brought to one usual form.
 * Literal addresses are used for resolving, so the expected results do not depend on DNS records.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/public_address.hpp"

namespace tamrel::net {
namespace {

TEST(PublicAddress, InternalRangesAndNonAddressesAreRefused) {
    // Text that is no address at all, such as "localhost" or "1.2.3", counts as internal too. An
    // IPv4 address mapped into IPv6 is judged by the IPv4 address inside it.
    for (const char* internal : {"127.0.0.1",
                                 "10.1.2.3",
                                 "172.16.0.1",
                                 "172.31.255.255",
                                 "192.168.1.1",
                                 "169.254.1.1",
                                 "224.0.0.251",
                                 "0.0.0.0",
                                 "::",
                                 "::1",
                                 "fc00::1",
                                 "fd12::1",
                                 "fe80::1",
                                 "ff02::1",
                                 "ff12::2",
                                 "::ffff:127.0.0.1",
                                 "::ffff:10.0.0.1",
                                 "localhost",
                                 "",
                                 "1.2.3"}) {
        EXPECT_TRUE(isInternalAddress(internal)) << internal;
    }
    for (const char* open : {"8.8.8.8", "172.32.0.1", "192.0.2.1", "224.0.1.1", "2001:db8::1",
                             "::ffff:8.8.8.8", "ff05::1"}) {
        EXPECT_FALSE(isInternalAddress(open)) << open;
    }
}

TEST(PublicAddress, ResolvingALiteralGivesItInItsUsualForm) {
    EXPECT_EQ(resolveHostAddresses("192.0.2.7"), (std::vector<std::string>{"192.0.2.7"}));
    EXPECT_EQ(resolveHostAddresses("2001:DB8:0::1"), (std::vector<std::string>{"2001:db8::1"}));
    EXPECT_EQ(usualAddressText("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(usualAddressText("not an address"), "");
}

}  // namespace
}  // namespace tamrel::net

// The address queries PowerDNS is set up to listen on, read from the tools' outputs.
#include <gtest/gtest.h>

#include "roles/powerdns_setup.hpp"

namespace tamrel::roles {
namespace {

// IPv6 words are passed over wherever they stand, and the first IPv4 in the tool's order wins.
// Without one the answer is empty.
TEST(PowerDNSAddresses, FirstIPv4OfHostnameOutput) {
    struct Case {
        const char* output;
        const char* want;
    } cases[] = {
        {"10.0.0.5 203.0.113.7 2001:db8::1 \n", "10.0.0.5"},  // a private first address stays
        {"2001:db8::1 198.51.100.2\n", "198.51.100.2"},
        {"2001:db8::1 fe80::1\n", ""},
        {" \n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(firstIPv4Of(c.output), c.want) << c.output;
}

// The first inet6 line that carries an address decides: when it is link-local the result is empty,
// even with a global one after it. A bare "inet6" is passed over, and the prefix length is cut off
// if present.
TEST(PowerDNSAddresses, FirstGlobalIPv6OfIpOutput) {
    struct Case {
        const char* output;
        const char* want;
    } cases[] = {
        {"2: eth0: <BROADCAST,UP> mtu 1500 state UP qlen 1000\n"
         "    inet6 2001:db8:1::10/64 scope global \n"
         "       valid_lft forever preferred_lft forever\n"
         "    inet6 2001:db8:2::20/64 scope global\n",
         "2001:db8:1::10"},
        {"    inet6 fe80::1/64 scope link\n    inet6 2001:db8::5/64 scope global\n", ""},
        {"    inet6\n    inet6 2001:db8::7 scope global\n", "2001:db8::7"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(firstGlobalIPv6Of(c.output), c.want) << c.output;
}

TEST(PowerDNSAddresses, RouteSource) {
    // The source is the word after "src".
    EXPECT_EQ(routeSourceOf("1.1.1.1 via 192.0.2.1 dev eth0 src 192.0.2.44 uid 0 \n    cache \n"),
              "192.0.2.44");
    // With no word after "src", or no "src" at all as in an error text, the result is empty.
    EXPECT_EQ(routeSourceOf("1.1.1.1 dev eth0 src \n"), "");
    EXPECT_EQ(routeSourceOf("RTNETLINK answers: Network is unreachable"), "");
}

}  // namespace
}  // namespace tamrel::roles

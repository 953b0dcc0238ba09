/*
 * Checks the parsing of a failover address and the reading of what the ip command prints about
 * routes and addresses. Parsing yields a canonical form and a family, and the address state lookup
 * takes that parsed value, so spelling differences in the request do not matter when a listing is
 * searched. All input is fixed text; no command runs.
 */
#include <string>

#include <gtest/gtest.h>

#include "hostadmin/failover_ip/failover_address.hpp"
#include "hostadmin/failover_ip/ip_output.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(FailoverAddress, KeepsOnlyOnePlainAddressInTheFormIpPrints) {
    // An IPv4-mapped IPv6 address is reduced to plain IPv4, so it also gets /32. Prefix lengths,
    // zone names, leading zeros in an IPv4 part and surrounding blanks are refused. The explicit
    // length 11 keeps the trailing NUL in the string.
    struct Case {
        std::string text;
        const char* canonical;  // nullptr: refused
        bool ipv4;
    } cases[] = {
        {"192.0.2.10", "192.0.2.10", true},
        {"::ffff:192.0.2.10", "192.0.2.10", true},
        {"2001:DB8:0:0:0:0:0:5", "2001:db8::5", false},
        {"2001:0db8::0005", "2001:db8::5", false},
        {"192.0.2.10/32", nullptr, false},
        {"fe80::1%eth0", nullptr, false},
        {"192.0.2.010", nullptr, false},
        {" 192.0.2.10", nullptr, false},
        {std::string("192.0.2.10\0", 11), nullptr, false},
        {"-192.0.2.10", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        auto parsed = parseFailoverAddress(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
            // A refused text has no parsed value to look into.
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->canonical, c.canonical);
        EXPECT_EQ(parsed->ipv4, c.ipv4) << c.text;
        EXPECT_EQ(parsed->cidr(), std::string(c.canonical) + (c.ipv4 ? "/32" : "/128"));
        // The text as given is kept beside the canonical form.
        EXPECT_EQ(parsed->requested, c.text);
    }
}

TEST(IpOutput, ReadsRouteFieldsAndDefaultRoutes) {
    constexpr const char* lookup =
        "1.1.1.1 via 10.77.0.2 dev eth0 src 10.77.0.1 uid 0 \\    cache ";
    EXPECT_EQ(routeField(lookup, "dev"), "eth0");
    EXPECT_EQ(routeField(lookup, "src"), "10.77.0.1");
    EXPECT_EQ(routeField("unreachable 1.1.1.1", "dev"), std::nullopt);
    // The key is the last word here, so there is no value to return.
    EXPECT_EQ(routeField("1.1.1.1 dev", "dev"), std::nullopt);

    // The third line is a subnet route on the same device and does not count.
    EXPECT_EQ(defaultRouteLines("default via 10.0.0.1 dev eth0\ndefault via 10.0.0.2 dev eth1 "
                                "metric 100\n10.0.0.0/24 dev eth0\n"),
              2);
    EXPECT_EQ(defaultRouteLines(""), 0);
}

TEST(IpOutput, ComparesListedAddressesAsAddressesAndFlagsDecide) {
    const auto v6 = *parseFailoverAddress("2001:DB8::0005");
    const auto v4 = *parseFailoverAddress("::ffff:192.0.2.10");
    constexpr const char* plain =
        "2: eth0    inet 192.0.2.10/32 scope global eth0\\       valid_lft forever\n"
        "2: eth0    inet6 2001:db8::5/128 scope global \\       valid_lft forever\n";
    EXPECT_EQ(addressStateIn(plain, v6), AddressState::usable);
    EXPECT_EQ(addressStateIn(plain, v4), AddressState::usable);
    // The address is listed but still carries the tentative flag, so being present is not enough
    // for usable.
    EXPECT_EQ(addressStateIn("2: eth0    inet6 2001:db8::5/128 scope global tentative \\\n", v6),
              AddressState::tentative);
    // The address appears twice, first without flags and then with two. dadfailed wins over both
    // the earlier usable row and the tentative flag beside it.
    EXPECT_EQ(
        addressStateIn(std::string(plain) +
                           "2: eth0    inet6 2001:db8::5/128 scope global dadfailed tentative\n",
                       v6),
        AddressState::dadfailed);
    // 2001:db8::50 starts with the text of 2001:db8::5, so a search by substring would wrongly
    // find it.
    EXPECT_EQ(addressStateIn("2: eth0    inet6 2001:db8::50/128 scope global\n", v6),
              AddressState::notPresent);
    // The family counts too: an inet6 row with the mapped form is not the IPv4 address, although
    // parsing the same text as a request gives that address.
    EXPECT_EQ(addressStateIn("2: eth0    inet6 ::ffff:192.0.2.10/128 scope global\n", v4),
              AddressState::notPresent);
    EXPECT_EQ(stateText(AddressState::notPresent), "address_not_present");
}

}  // namespace
}  // namespace tamrel::hostadmin

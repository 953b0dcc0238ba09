// The address lists of GeoIP blocking: tokens, range documents, inline custom bots and the
// normalisation of the panel's settings.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/geoip/cidr_text.hpp"
#include "firewall/geoip/fetch_lists.hpp"
#include "firewall/geoip/normalize.hpp"

namespace tamrel::firewall {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each token goes into a fresh CidrLists, so the return value and the two sizes must agree: an
// accepted token adds one entry to one family, a refused one leaves both lists empty.
TEST(GeoipLists, SplitCIDRTokenAdmitsExactlyOneAddressOrPrefix) {
    struct Case {
        std::string token;
        bool v4;
        bool v6;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", true, false},
        {"198.51.100.0/24", true, false},
        {"::ffff:192.0.2.1", true, false},  // mapped: an IPv4 set takes it
        {"2001:db8::/32", false, true},
        {"2001:db8::1", false, true},
        {"", false, false},
        {"# 192.0.2.0/24", false, false},
        {"fe80::1%eth0", false, false},
        {"192.0.2.0/24 # office", false, false},
        {"192.0.2.0/24 198.51.100.0/24", false, false},
        {"192.0.2.0/24;drop", false, false},
        {"192.0.2.0/33", false, false},
        {"192.0.2.0/", false, false},
        {"010.0.0.1", false, false},
        {"example.org", false, false},
    };
    for (const Case& c : cases) {
        CidrLists lists;
        EXPECT_EQ(splitCIDRToken(c.token, lists), c.v4 || c.v6) << c.token;
        EXPECT_EQ(lists.v4.size(), c.v4 ? 1u : 0u) << c.token;
        EXPECT_EQ(lists.v6.size(), c.v6 ? 1u : 0u) << c.token;
        if (c.v4) EXPECT_EQ(lists.v4[0], c.token);
        if (c.v6) EXPECT_EQ(lists.v6[0], c.token);
    }
}

TEST(GeoipLists, ParseCIDRSourceReadsTheJsonFormByFamily) {
    CidrLists lists = parseCIDRSource(
        R"({"creationTime":"x","prefixes":[{"ipv4Prefix":"203.0.113.0/27"},)"
        R"({"ipv6Prefix":"2001:db8:10::/64"},{"ipv4Prefix":"2001:db8:20::/64"},)"
        R"({"ipv4Prefix":"203.0.113.9"},{"ipv4Prefix":"203.0.113.0/24; flush ruleset"},7]})");
    EXPECT_THAT(lists.v4, ElementsAre("203.0.113.0/27"));
    // A prefix under the other family's key lands in its own family's list.
    EXPECT_THAT(lists.v6, ElementsAre("2001:db8:10::/64", "2001:db8:20::/64"));
}

TEST(GeoipLists, ParseCIDRSourceFallsBackToLines) {
    // An empty prefixes list is not the JSON form: the lines are read, and yield nothing here.
    CidrLists empty = parseCIDRSource(R"({"prefixes":[]})");
    EXPECT_THAT(empty.v4, IsEmpty());
    EXPECT_THAT(empty.v6, IsEmpty());

    CidrLists lines = parseCIDRSource(
        "# crawler ranges\n\n  192.0.2.1  \n198.51.100.0/24\r\n2001:db8::/32\n"
        "192.0.2.7 # note\nnot an address\n");
    EXPECT_THAT(lines.v4, ElementsAre("192.0.2.1", "198.51.100.0/24"));
    EXPECT_THAT(lines.v6, ElementsAre("2001:db8::/32"));

    // A document cut in the middle of its JSON is read line by line.
    CidrLists cut = parseCIDRSource("{\"prefixes\":[{\"ipv4Prefix\":\n203.0.113.0/24\n");
    // The first line holds no address and is passed over; the second is a valid prefix on its own.
    EXPECT_THAT(cut.v4, ElementsAre("203.0.113.0/24"));

    // Reading stops at a line over 64 KiB.
    CidrLists stopped =
        parseCIDRSource("192.0.2.1\n" + std::string(70000, 'x') + "\n198.51.100.1\n");
    EXPECT_THAT(stopped.v4, ElementsAre("192.0.2.1"));
}

TEST(GeoipLists, InlineCustomBotSources) {
    // Commas, spaces and tabs all separate entries, and the empty pieces between them are ignored.
    // The address with a zone is dropped without spoiling its neighbours.
    CidrLists mixed =
        fetchCustomBotCIDRs(" 192.0.2.1,198.51.100.0/24 2001:db8::/32,,\tfe80::1%lo ", {});
    EXPECT_THAT(mixed.v4, ElementsAre("192.0.2.1", "198.51.100.0/24"));
    EXPECT_THAT(mixed.v6, ElementsAre("2001:db8::/32"));
    // Only a lower-case scheme makes an address; anything else is an inline list.
    CidrLists upper = fetchCustomBotCIDRs("HTTPS://ranges.example/list.txt", {});
    EXPECT_THAT(upper.v4, IsEmpty());
    EXPECT_THAT(upper.v6, IsEmpty());
}

TEST(GeoipLists, KnownBotsWithFixedListsAndUnknownKeys) {
    CidrLists duck = fetchBotCIDRs("duckduckbot", {});
    EXPECT_EQ(duck.v4.size(), 16u);
    EXPECT_EQ(duck.v4.front(), "20.191.45.212/32");
    EXPECT_THAT(duck.v6, IsEmpty());
    // An unknown key is not an error for the caller; it just yields no addresses.
    CidrLists unknown = fetchBotCIDRs("crawler", {});
    EXPECT_THAT(unknown.v4, IsEmpty());
}

TEST(GeoipNormalize, CountriesBotsAndCustomBots) {
    // Codes are trimmed and lower-cased before duplicates go, so "DE" and " de " leave one entry.
    // Two characters are not enough: "ü1" is refused like the codes that are too short or too
    // long.
    EXPECT_THAT(normalizeCountries({"DE", " de ", "xx1", "fr", "", "d", "ü1"}),
                ElementsAre("de", "fr"));
    // The result is sorted: bingbot comes first although googlebot was given first.
    EXPECT_THAT(normalizeBots({"GoogleBot", "unknown", " bingbot", "googlebot"}),
                ElementsAre("bingbot", "googlebot"));
    // An entry needs both a name and a source after trimming, which removes the second and third.
    // The name "a" may occur twice, and the source "x" is not checked for being an address.
    std::vector<customBot> bots =
        normalizeCustomBots({{" a ", " 192.0.2.1 "}, {"", "192.0.2.2"}, {"c", "  "}, {"a", "x"}});
    ASSERT_EQ(bots.size(), 2u);
    EXPECT_EQ(bots[0].Name, "a");
    EXPECT_EQ(bots[0].Source, "192.0.2.1");
    EXPECT_EQ(bots[1].Source, "x");
    EXPECT_EQ(resolveMode("allow"), "allow");
    // The comparison is exact, so even "Allow" falls back to blocking.
    for (const char* mode : {"Allow", "", "block", "deny"}) EXPECT_EQ(resolveMode(mode), "block");
}

TEST(GeoipNormalize, AllowListKeepsExactAddressesOnce) {
    AllowList list = normalizeAllowIPs({"10.0.0.0/8", " 10.0.0.0/8", "no address", "2001:db8::/32",
                                        "192.0.2.1", "192.0.2.1/32", "fe80::1%eth0",
                                        "192.0.2.9 ; flush ruleset", "::ffff:198.51.100.1", ""});
    EXPECT_THAT(list.v4,
                ElementsAre("10.0.0.0/8", "192.0.2.1", "192.0.2.1/32", "::ffff:198.51.100.1"));
    EXPECT_THAT(list.v6, ElementsAre("2001:db8::/32"));
    // The joint list is sorted as text, which puts 2001:db8::/32 before the mapped address because
    // '2' sorts before ':'.
    EXPECT_THAT(list.all, ElementsAre("10.0.0.0/8", "192.0.2.1", "192.0.2.1/32", "2001:db8::/32",
                                      "::ffff:198.51.100.1"));
    EXPECT_THAT(normalizeJoin({"b", "a"}, {"c"}), ElementsAre("a", "b", "c"));
}

TEST(GeoipNormalize, LoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(isLoopbackIP(address)) << address;
    }
    for (const char* address : {"192.0.2.1", "::", "2001:db8::1", "", "127.0.0.0/8"}) {
        EXPECT_FALSE(isLoopbackIP(address)) << address;
    }
}

TEST(GeoipScript, ElementsGoInInTheirCanonicalForm) {
    EXPECT_EQ(nftElement("::ffff:198.51.100.1"), "198.51.100.1");
    EXPECT_EQ(nftElement("198.51.100.7/24"), "198.51.100.0/24");
    EXPECT_EQ(nftElement("2001:DB8::/32"), "2001:db8::/32");
}

}  // namespace
}  // namespace tamrel::firewall

// The answers of the firewall's status, switch, flood and GeoIP routes: keys, value types and
// order.
#include <gtest/gtest.h>

#include "firewall/firewall_answers.hpp"
#include "firewall/geoip/geo_answers.hpp"

namespace tamrel::firewall {
namespace {

TEST(FirewallAnswers, KeysInOrder) {
    // The allowed addresses and the bots are left unset on purpose: they must appear as empty
    // arrays, not be missing or null.
    const geoState settings{.Countries = {"CN"},
                            .Mode = "allow",
                            .CustomBots = {{.Name = "x", .Source = "https://x.test/a.json"}},
                            .AllowACME = false};
    // Both GeoIP answers begin with these keys. The text has no braces, so each case can append
    // its own keys: known_bots for the settings, cidr_v4 and cidr_v6 after an apply.
    const std::string stored =
        R"("countries":["CN"],"allow_ips":[],"mode":"allow","bots":[],)"
        R"("custom_bots":[{"name":"x","source":"https://x.test/a.json"}],"allow_acme":false)";
    const struct {
        Json answer;
        std::string want;
    } cases[] = {
        {toJson(FirewallStatus{.active = true}), R"({"active":true,"backend":"nftables"})"},
        {toJson(FirewallSwitched{.enabled = false}), R"({"enabled":false})"},
        {toJson(floodSetting({.Enabled = true, .RatePerSecond = 25})),
         R"({"enabled":true,"rate_per_second":25})"},
        {toJson(GeoSettingsAnswer{.state = settings, .knownBots = {"google", "bing"}}),
         "{" + stored + R"(,"known_bots":["google","bing"]})"},
        {toJson(geoAppliedAnswer({.state = settings, .counts = {.v4 = 12, .v6 = 3}})),
         "{" + stored + R"(,"cidr_v4":12,"cidr_v6":3})"},
    };
    // Comparing the dumped text, not parsed values, is what makes the key order count, and tells
    // the number 25 from the string "25".
    for (const auto& c : cases) EXPECT_EQ(dumpJson(c.answer), c.want);
}

}  // namespace
}  // namespace tamrel::firewall

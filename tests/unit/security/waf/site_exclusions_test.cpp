/*
 * Pins the JSON of a site's WAF exclusions byte for byte, key order included, once from a default
 * object and once converted from stored settings.
 */
#include "security/waf/site_exclusions.hpp"

#include <gtest/gtest.h>

namespace tamrel::security::waf {
namespace {

// The read route's keys in their order, for a site without a file and for one with settings.
TEST(SiteExclusionsAnswer, KeysAndDefaults) {
    EXPECT_EQ(dumpJson(tamrel::toJson(SiteExclusions{.Path = "/m/alice_exclusions.conf"})),
              R"({"rule_ids":[],"paranoia_level":1,"detection_only":false,)"
              R"("scoped_exceptions":[],"app_presets":[],"path":"/m/alice_exclusions.conf"})");

    // The exception leaves its description unset, and the answer still carries that key as an
    // empty string. The path comes from the second argument of siteExclusions, not from the
    // settings.
    sites::WafExclusionSettings settings{
        .ruleIDs = {942100},
        .paranoiaLevel = 3,
        .detectionOnly = true,
        .exceptions = {{.RuleID = 920350, .URI = "/x", .AddedAt = "2026-01-02 03:04:05"}},
        .presets = {"wordpress"}};
    EXPECT_EQ(dumpJson(tamrel::toJson(siteExclusions(settings, "/m/a.conf"))),
              R"({"rule_ids":[942100],"paranoia_level":3,"detection_only":true,)"
              R"("scoped_exceptions":[{"rule_id":920350,"uri":"/x","description":"",)"
              R"("added_at":"2026-01-02 03:04:05"}],"app_presets":["wordpress"],)"
              R"("path":"/m/a.conf"})");
}

}  // namespace
}  // namespace tamrel::security::waf

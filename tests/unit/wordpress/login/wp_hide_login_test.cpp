/*
 * Checks that a requested slug comes back trimmed and in lower case or, when refused, as an empty
 * string, and that generated slugs satisfy the same check.
 */
#include "wordpress/login/wp_hide_login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel::wordpress {
namespace {

TEST(HideLoginSlug, TrimsLowersAndRefusesBadOrReservedSlugs) {
    struct Case {
        const char* requested;
        const char* expected;  // "" refused
    };
    // "abc" is one character too short, while "abcd" passes. "WP-Admin" shows that lowering comes
    // before the reserved names are compared.
    for (const Case& c : {Case{" My-Door7\t", "my-door7"},
                          {"abcd", "abcd"},
                          {"abc", ""},
                          {"-door", ""},
                          {"door-", ""},
                          {"my_door", ""},
                          {"my.door", ""},
                          {"feed", ""},
                          {"WP-Admin", ""},
                          {"well-known", ""},
                          {"door'x", ""},
                          {"door\nx", ""}}) {
        EXPECT_EQ(checkedHideLoginSlug(c.requested), c.expected) << c.requested;
    }
    EXPECT_EQ(checkedHideLoginSlug(std::string(40, 'a')), std::string(40, 'a'));
    EXPECT_EQ(checkedHideLoginSlug(std::string(41, 'a')), "");
    EXPECT_TRUE(isReservedHideLoginSlug("wp-config.php"));
}

TEST(HideLoginSlug, GeneratedSlugsAreFreshAndPassTheirOwnCheck) {
    std::string first = generateHideLoginSlug();
    EXPECT_THAT(first, ::testing::MatchesRegex("portal-[0-9a-f]{10}"));
    EXPECT_EQ(checkedHideLoginSlug(first), first);
    // Ten hex digits give 2^40 values, so two equal draws in a row are practically impossible.
    EXPECT_NE(generateHideLoginSlug(), first);
}

}  // namespace
}  // namespace tamrel::wordpress

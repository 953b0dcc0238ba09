/*
 * Checks the text rules applied to a requested path and user name, without creating any files. A
 * path is reduced to its form below the home or refused once it climbs above it; the user name is
 * checked before the path is resolved.
 */
#include <gtest/gtest.h>

#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {
namespace {

struct PathCase {
    const char* given;
    const char* below;  // nullptr: refused
};

TEST(FileManagerPaths, ConfinesRequestPathsToTheHome) {
    // The parts are taken in order: in "a/../../x" the first .. cancels a, the second finds
    // nothing left and the path is refused. "/../../etc" is refused too, not clamped at the root
    // as a kernel lookup would do.
    const PathCase cases[] = {
        {"", ""},
        {".", ""},
        {"/", ""},
        {"a/..", ""},
        {"//public_html//", "public_html"},
        {"/public_html", "public_html"},
        {"public_html/./css/../js", "public_html/js"},
        {"a/../b", "b"},
        {"..", nullptr},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"/../../etc", nullptr},
        {"../shop2", nullptr},
        {"public_html/../../shop2/x", nullptr},
    };
    for (const PathCase& c : cases) {
        auto below = confineBelowHome(c.given);
        // An empty string is a valid result, meaning the home itself, so a refusal needs the null
        // pointer to be told apart from it.
        if (c.below == nullptr) {
            ASSERT_FALSE(below) << c.given;
            EXPECT_EQ(below.error().text(), "path outside customer directory") << c.given;
        } else {
            ASSERT_TRUE(below) << c.given << ": " << below.error().text();
            EXPECT_EQ(*below, c.below) << c.given;
        }
    }
}

// Malformed names fail before any account is looked up.
TEST(FileManagerPaths, RefusesMalformedUserNames) {
    // In turn: a capital letter, a leading digit, nothing at all, a slash, and a name of 33
    // letters.
    for (const char* user : {"Bob", "1abc", "", "a/b", "abcdefghijklmnopqrstuvwxyzabcdefg"}) {
        auto path = resolveCustomerPath("/var/www/customers", user, "x");
        ASSERT_FALSE(path) << user;
        EXPECT_EQ(path.error().text(), "invalid username") << user;
    }
}

}  // namespace
}  // namespace tamrel::sitetools

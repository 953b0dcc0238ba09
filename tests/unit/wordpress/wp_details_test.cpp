/*
 * Checks the small readers that turn wp-cli output into the fields of the details answer, and the
 * naming of a site's nginx file. Output that cannot be read gives no rows or "unknown", so it is
 * not mistaken for "no updates".
 */
#include <gtest/gtest.h>

#include "wordpress/wp_details.hpp"
#include "wordpress/wp_nginx_dropin.hpp"

namespace tamrel::wordpress {
namespace {

TEST(WPDetails, ExtensionRowsTakeOnlyATextualUpdate) {
    // The update field may be false, null or absent, and each of these reads as "none"; a string
    // is kept.
    auto rows = parseWPExtensionList(
        R"([{"name":"a","status":"active","version":"1","update":false},)"
        R"({"name":"b","status":"inactive","version":"2","update":"available"},)"
        R"({"name":"c","status":"active","version":"3","update":null},)"
        R"({"name":"d","status":"active","version":"4"}])");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].update, "none");
    EXPECT_EQ((*rows)[1].update, "available");
    EXPECT_EQ((*rows)[2].update, "none");
    EXPECT_EQ((*rows)[3].update, "none");
    EXPECT_EQ((*rows)[1].name, "b");
    // One row of the wrong shape spoils the whole list.
    for (const char* bad : {"", "Error", "{}", "[1]", R"([{"name":5}])"}) {
        EXPECT_FALSE(parseWPExtensionList(bad)) << bad;
    }
}

TEST(WPDetails, CoreUpdateIsUnknownUnlessAListOfObjects) {
    EXPECT_EQ(coreUpdateState("[]"), "none");
    EXPECT_EQ(coreUpdateState(R"([{"version":"6.5"}])"), "available");
    EXPECT_EQ(coreUpdateState("Success: latest"), "unknown");
    EXPECT_EQ(coreUpdateState("[1]"), "unknown");
    EXPECT_EQ(coreUpdateState(R"({"version":"6.5"})"), "unknown");
    // The first line is the column's heading, so a heading alone gives an empty string.
    EXPECT_EQ(firstCSVRow("user_login\nadmin\nother\n"), "admin");
    EXPECT_EQ(firstCSVRow("user_login\n"), "");
    // Lists are lists even when nothing was read.
    Json empty = toJson(WPDetails{});
    EXPECT_EQ(empty["plugins"], Json::array());
    EXPECT_EQ(empty["themes"], Json::array());
}

TEST(WPNginxDropin, NamedByCustomerAndSubPath) {
    // Slashes turn into underscores, a trailing one included, so "/blog" and "/blog/" name two
    // different files.
    EXPECT_EQ(wpNginxDropinPath("alice", "/blog"), "/etc/nginx/wordpress.d/alice_blog.conf");
    EXPECT_EQ(wpNginxDropinPath("alice", "/blog/"), "/etc/nginx/wordpress.d/alice_blog_.conf");
    EXPECT_EQ(wpNginxDropinPath("alice", "/a/b"), "/etc/nginx/wordpress.d/alice_a_b.conf");
}

}  // namespace
}  // namespace tamrel::wordpress

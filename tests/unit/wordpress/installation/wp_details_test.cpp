#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/installation/wp_details.hpp"
#include "wordpress/installation/wp_nginx_dropin.hpp"

namespace tamrel::wordpress {
namespace {

TEST(WPDetails, ExtensionRowsTakeOnlyATextualUpdate) {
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
    EXPECT_EQ(firstCSVRow("user_login\nadmin\nother\n"), "admin");
    EXPECT_EQ(firstCSVRow("user_login\n"), "");
    // Lists are lists even when nothing was read.
    Json empty = tamrel::toJson(WPDetails{});
    EXPECT_EQ(empty["plugins"], Json::array());
    EXPECT_EQ(empty["themes"], Json::array());
}

TEST(WPDetails, EachQueryIsShortAndAFailedOneLeavesItsValueEmpty) {
    const WPSite site = test::nobodysSite();
    exec::RecordingRunner recorder;
    recorder.answerContaining({"core", "version"}, test::said(0, "6.5.2\n"));
    recorder.answerContaining({"check-update"}, test::said(0, R"([{"version":"6.6"}])"));
    recorder.answerContaining({"siteurl"}, test::said(0, "https://a.test\n"));
    recorder.answerContaining({"blogname"}, test::said(1, "", "Error: no database"));
    recorder.answerContaining({"user", "list"}, test::said(0, "user_login\nchief\n"));
    recorder.answerContaining({"plugin", "list"},
                              test::said(0, R"([{"name":"akismet","status":"active",)"
                                            R"("version":"5.3","update":"available"}])"));
    recorder.answerContaining({"theme", "list"}, test::said(1, "", "Error: timed out"));
    EXPECT_EQ(dumpJson(tamrel::toJson(readWPDetails(site))),
              R"({"wp_version":"6.5.2","site_url":"https://a.test","site_title":"",)"
              R"("admin_user":"chief","plugins":[{"name":"akismet","status":"active",)"
              R"("version":"5.3","update":"available"}],"themes":[],"core_update":"available"})");
    const test::Args quick = {"--skip-plugins", "--skip-themes"};
    auto withQuick = [&](test::Args args) {
        args.insert(args.begin(), quick.begin(), quick.end());
        return args;
    };
    EXPECT_EQ(
        test::wpCommands(recorder),
        (test::Calls{
            withQuick({"core", "version"}), withQuick({"core", "check-update", "--format=json"}),
            withQuick({"option", "get", "siteurl"}), withQuick({"option", "get", "blogname"}),
            withQuick({"user", "list", "--role=administrator", "--fields=user_login",
                       "--format=csv", "--number=1"}),
            withQuick({"plugin", "list", "--format=json", "--fields=name,status,version,update"}),
            withQuick({"theme", "list", "--format=json", "--fields=name,status,version,update"})}));
}

TEST(WPNginxDropin, NamedByCustomerAndSubPath) {
    EXPECT_EQ(wpNginxDropinPath("alice", "/blog"), "/etc/nginx/wordpress.d/alice/blog.conf");
    EXPECT_EQ(wpNginxDropinPath("alice", "/blog/"), "/etc/nginx/wordpress.d/alice/blog_.conf");
    EXPECT_EQ(wpNginxDropinPath("alice", "/a/b"), "/etc/nginx/wordpress.d/alice/a_b.conf");
}

TEST(WPNginxDropin, WrittenIntoItsDirectoryAndRemovedOnce) {
    tamrel::test::TempDir root;
    const std::string dir = root / "wordpress.d";
    ASSERT_TRUE(writeWPNginxDropin("alice", "/blog/", dir));
    EXPECT_EQ(test::fileText(dir + "/alice/blog_.conf"),
              "# WordPress sub-path: /blog/ (managed by tamrel-sitedesk — do not edit manually)\n"
              "location /blog {\n"
              "    try_files $uri $uri/ /blog/index.php?$query_string;\n"
              "}\n"
              "\n"
              "# Block PHP execution in WP upload directory under this sub-path.\n"
              "location ~* /blog/wp-content/uploads/.*\\.php$ {\n"
              "    deny all;\n"
              "}\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir + "/alice/blog_.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(removeWPNginxDropin("alice", "/blog/", dir));
    EXPECT_FALSE(removeWPNginxDropin("alice", "/blog/", dir));
}

}  // namespace
}  // namespace tamrel::wordpress

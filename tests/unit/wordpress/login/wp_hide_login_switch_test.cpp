// Switching the hidden login address of an installation: the plugin written for the checked or a
// generated slug without following a link, removed again, and what is not there is no failure.
#include "wordpress/login/wp_hide_login_switch.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/login/wp_hide_login.hpp"

namespace tamrel::wordpress {
namespace {

namespace stdfs = std::filesystem;

class WPHideLoginSwitch : public ::testing::Test {
  protected:
    WPHideLoginSwitch() { stdfs::create_directories(site.dir); }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
    const std::string plugin = site.dir + "/wp-content/mu-plugins/tamrel-hide-login.php";
};

TEST_F(WPHideLoginSwitch, EnableWritesThePluginForTheCheckedSlugDisableRemovesIt) {
    auto enabled = enableWPHideLogin(site, root.path(), " My-Door7 ");
    ASSERT_TRUE(enabled) << enabled.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*enabled)), R"({"slug":"my-door7"})");
    EXPECT_EQ(test::fileText(plugin), hideLoginScript("my-door7"));

    auto generated = enableWPHideLogin(site, root.path(), "  ");
    ASSERT_TRUE(generated);
    EXPECT_THAT(generated->Slug, ::testing::MatchesRegex("portal-[0-9a-f]{10}"));
    EXPECT_EQ(test::fileText(plugin), hideLoginScript(generated->Slug));

    ASSERT_TRUE(disableWPHideLogin(site, root.path()));
    EXPECT_FALSE(stdfs::exists(plugin));
    ASSERT_TRUE(disableWPHideLogin(site, root.path()));  // already gone
    const WPSite gone{.dir = root / "nobody/missing", .user = "nobody"};
    EXPECT_TRUE(disableWPHideLogin(gone, root.path()));
}

TEST_F(WPHideLoginSwitch, ABadSlugWritesNothingAndALinkIsReplacedNotFollowed) {
    auto refused = enableWPHideLogin(site, root.path(), "wp-admin");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().error, "invalid_slug");
    EXPECT_FALSE(stdfs::exists(site.dir + "/wp-content"));

    const std::string outside = root.write("outside.php", "root's\n");
    stdfs::create_directories(site.dir + "/wp-content/mu-plugins");
    stdfs::create_symlink(outside, plugin);
    ASSERT_TRUE(enableWPHideLogin(site, root.path(), "my-door"));
    EXPECT_EQ(test::fileText(outside), "root's\n");
    EXPECT_FALSE(stdfs::is_symlink(plugin));
}

}  // namespace
}  // namespace tamrel::wordpress

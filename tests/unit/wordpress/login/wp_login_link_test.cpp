// One-time login links: the must-use plugin and the token written in the customer's tree, old
// tokens swept, the administrator and site URL asked of wp-cli under the recording runner.
#include "wordpress/login/wp_login_link.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/login/wp_autologin_plugin.hpp"

namespace tamrel::wordpress {
namespace {

namespace stdfs = std::filesystem;

class WPLoginLinks : public ::testing::Test {
  protected:
    WPLoginLinks() { stdfs::create_directories(site.dir); }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
    const std::string tokens = site.dir + "/wp-content/.vx_autologin";
};

TEST_F(WPLoginLinks, WritesPluginAndTokenAndSweepsOldTokens) {
    // A plugin file under another name, which must be gone once the current one is written.
    root.write("nobody/public_html/wp-content/mu-plugins/veltrax-autologin.php", "<?php");
    // Both tokens hold the same text, so only their file times differ. The sweep therefore goes by
    // modification time and not by the expiry written inside.
    const std::string stale =
        root.write("nobody/public_html/wp-content/.vx_autologin/old", "1:1\n");
    const std::string fresh =
        root.write("nobody/public_html/wp-content/.vx_autologin/new", "1:1\n");
    // 660 seconds are eleven minutes, old enough for the sweep; the other token has just been
    // written and has to stay.
    const utimbuf eleventMinutesAgo{.actime = std::time(nullptr) - 660,
                                    .modtime = std::time(nullptr) - 660};
    ASSERT_EQ(::utime(stale.c_str(), &eleventMinutesAgo), 0);

    exec::RecordingRunner recorder;
    // The CSV answer starts with its header line, so the user id is the second line, 3.
    recorder.answerContaining({"user", "list"}, test::said(0, "ID\n3\n"));
    recorder.answerContaining({"option", "get", "siteurl"}, test::said(0, "https://a.test//\n"));
    auto link = createWPLoginLink(site, root.path());
    ASSERT_TRUE(link) << link.error().error;

    EXPECT_THAT(link->RedirectURL,
                ::testing::MatchesRegex("https://a\\.test/\\?vx_autologin=[0-9a-f]{64}"));
    // The token is also the name of its file, so it is taken from the URL to find what was saved.
    const std::string token = link->RedirectURL.substr(link->RedirectURL.rfind('=') + 1);
    EXPECT_EQ(dumpJson(tamrel::toJson(*link)),
              R"({"redirect_url":")" + link->RedirectURL + R"("})");
    EXPECT_EQ(test::wpCommands(recorder),
              (test::Calls{{"--skip-plugins", "--skip-themes", "user", "list",
                            "--role=administrator", "--fields=ID", "--format=csv", "--number=1"},
                           {"option", "get", "siteurl"}}));

    const std::string plugins = site.dir + "/wp-content/mu-plugins";
    EXPECT_EQ(test::fileText(plugins + "/tamrel-autologin.php"), wpAutologinPlugin);
    EXPECT_FALSE(stdfs::exists(plugins + "/veltrax-autologin.php"));

    // The file reads "expiry:user id". The expiry is a Unix time 120 seconds ahead; the tolerance
    // of 5 allows for the time the call itself takes.
    const std::string saved = test::fileText(tokens + "/" + token);
    const long expires = std::stol(saved.substr(0, saved.find(':')));
    EXPECT_NEAR(expires, std::time(nullptr) + 120, 5);
    EXPECT_TRUE(saved.ends_with(":3\n")) << saved;
    struct stat st {};
    ASSERT_EQ(::stat((tokens + "/" + token).c_str(), &st), 0);
    // Whoever can read this file could log in with it, so only its owner may.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(stdfs::exists(stale));
    EXPECT_TRUE(stdfs::exists(fresh));
}

TEST_F(WPLoginLinks, NoAdministratorOrNoAnswerSavesNoToken) {
    struct Case {
        exec::RunResult listed;
        const char* error;
        const char* message;
    };
    // A header without a row means that there is no administrator, although wp-cli succeeded. In
    // the second case the command itself fails, and its exit status and error output go into the
    // error.
    for (const Case& c :
         {Case{test::said(0, "ID\n"), "no admin user found", "Kein Admin-User gefunden"},
          Case{test::said(1, "", "Error: Error establishing a database connection."),
               "wp-cli: exit status 1: Error: Error establishing a database connection.",
               "Admin-User konnte nicht ermittelt werden"}}) {
        exec::RecordingRunner recorder;
        recorder.answerContaining({"user", "list"}, c.listed);
        auto link = createWPLoginLink(site, root.path());
        ASSERT_FALSE(link) << c.error;
        EXPECT_EQ(link.error().status, 500);
        EXPECT_EQ(link.error().error, c.error);
        EXPECT_EQ(link.error().message, c.message);
        // Not even the token directory is made, so the user is looked up before anything is saved
        // there.
        EXPECT_FALSE(stdfs::exists(tokens));
    }
    // The plugin directory comes first and fails here, so wp-cli is not reached and no recorder is
    // needed.
    const WPSite gone{.dir = root / "nobody/missing", .user = "nobody"};
    auto link = createWPLoginLink(gone, root.path());
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "mu-plugins Verzeichnis konnte nicht erstellt werden");
}

}  // namespace
}  // namespace tamrel::wordpress

// Installing WordPress through the customer's commands under the recording runner: the directory
// made by the customer, the wp-cli lines with both passwords only on standard input, and where
// each failing step stops.
#include "wordpress/installation/wp_installation.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

using test::Args;
using test::Calls;

// Gives each test a customer's directory and a full set of install settings, so that a test needs
// to change only the value it is about.
class WPInstallation : public ::testing::Test {
  protected:
    // The members declared below are already built when this body runs, so root and site can be
    // used. The directory is made here for real, because the mkdir of the installation is only
    // recorded.
    WPInstallation() {
        cfg.webRoot = root.path();
        std::filesystem::create_directories(site.dir);
    }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    Config cfg;
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
    // Both passwords hold a quote character and the word "secret": the first shows that they are
    // passed on unchanged, the second lets the test below search the command lines for them.
    const WPInstallSettings settings{.wpPath = "/",
                                     .dbName = "wp_db",
                                     .dbUser = "wp_user",
                                     .dbPassword = "db 'secret",
                                     .siteUrl = "https://a.test",
                                     .siteTitle = "A Site",
                                     .adminUser = "chief",
                                     .adminEmail = "chief@a.test",
                                     .adminPass = "admin\"secret",
                                     .locale = "de_DE"};
};

TEST_F(WPInstallation, MakesTheDirectoryAsTheCustomerThenInstalls) {
    exec::RecordingRunner recorder;
    recorder.answerContaining({"core", "version"}, test::said(0, "6.5.2\n"));
    auto installed = installWP(cfg, site, settings, false);
    ASSERT_TRUE(installed) << installed.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*installed)), R"({"wp_version":"6.5.2"})");
    // Each step builds on the one before: the directory, the core files, wp-config.php, then the
    // tables and the administrator. The two --prompt options make wp-cli read the passwords from
    // standard input, and the version is asked for last, for the result.
    EXPECT_EQ(
        test::wpCommands(recorder),
        (Calls{{"mkdir", "-p", "-m", "0755", "--", site.dir},
               {"core", "download", "--locale=de_DE"},
               {"config", "create", "--dbname=wp_db", "--dbuser=wp_user", "--dbhost=localhost",
                "--locale=de_DE", "--skip-check", "--prompt=dbpass"},
               {"core", "install", "--url=https://a.test", "--title=A Site", "--admin_user=chief",
                "--admin_email=chief@a.test", "--skip-email", "--prompt=admin_password"},
               {"core", "version"}}));
    // One entry for each command above, in the same order: the third, config create, gets the
    // database password and the fourth, core install, the administrator's, each ended by a line
    // break.
    EXPECT_EQ(test::customerInputs(recorder),
              (std::vector<std::string>{"", "", "db 'secret\n", "admin\"secret\n", ""}));
    // Searches the whole recorded command lines, not just the wp-cli part, since arguments can be
    // read by other users in the process list.
    for (const Args& call : recorder.calls()) {
        for (const std::string& arg : call) {
            EXPECT_EQ(arg.find("secret"), std::string::npos) << arg;
        }
    }

    // This second recorder takes over while the first still exists, so index 1 is the download of
    // this run. An empty locale falls back to en_US.
    exec::RecordingRunner english;
    WPInstallSettings noLocale = settings;
    noLocale.locale.clear();
    ASSERT_TRUE(installWP(cfg, site, noLocale, false));
    EXPECT_EQ(test::wpCommands(english)[1], (Args{"core", "download", "--locale=en_US"}));
}

TEST_F(WPInstallation, EachFailingStepStopsWithItsOwnMessage) {
    struct Case {
        Args failing;
        // Commands recorded up to and including the failing one: a failed download gives 2, the
        // mkdir and the download itself, which shows that no later step ran.
        size_t ran;
        const char* message;
    };
    for (const Case& c :
         {Case{{"mkdir"}, 1, "Verzeichnis konnte nicht erstellt werden"},
          Case{{"core", "download"}, 2, "WordPress-Core konnte nicht heruntergeladen werden"},
          Case{{"config", "create"}, 3, "wp-config.php konnte nicht erstellt werden"},
          Case{{"core", "install"}, 4, "WordPress-Installation fehlgeschlagen"}}) {
        exec::RecordingRunner recorder;
        recorder.answerContaining(c.failing, test::said(1, "", "Error: no"));
        auto installed = installWP(cfg, site, settings, false);
        ASSERT_FALSE(installed) << c.message;
        EXPECT_EQ(installed.error().status, 500);
        EXPECT_EQ(installed.error().message, c.message);
        EXPECT_EQ(test::wpCommands(recorder).size(), c.ran) << c.message;
    }
    exec::RecordingRunner recorder;
    recorder.answerContaining({"mkdir"}, test::said(1, "", "mkdir: Permission denied\n"));
    // The error names the directory and keeps what mkdir wrote as it came, including its line
    // break.
    EXPECT_EQ(installWP(cfg, site, settings, false).error().error,
              "mkdir " + site.dir + ": exit status 1: mkdir: Permission denied\n");
}

}  // namespace
}  // namespace tamrel::wordpress

// Single plugin and theme changes and packaged installs through the customer's wp-cli under the
// recording runner: the wp-cli lines each runs, the failure that decides, and the package that
// goes only after a successful install.
#include <functional>

#include <gtest/gtest.h>

#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/extensions/wp_extension_changes.hpp"
#include "wordpress/extensions/wp_extension_package.hpp"

namespace tamrel::wordpress {
namespace {

using test::Args;
using test::Calls;

TEST(WPExtensionChanges, EachChangeRunsItsWPCLILines) {
    // The changes below capture the site by reference, so it has to outlive the table and the loop
    // that runs them.
    const WPSite site = test::nobodysSite();
    struct Case {
        const char* name;
        // Kept as a function so that the change runs inside the loop, once that case's recorder
        // exists. Called while the table is built, it would run before there was a recorder to
        // take its commands.
        std::function<Result<void>()> change;
        // The complete list in order, so an extra command fails the case as well. Deleting a
        // plugin takes two lines, deactivate and then delete; deleting a theme takes one.
        Calls expected;
    };
    const Case cases[] = {
        {"toggle",
         [&] { return toggleWPPlugin(site, "akismet", "deactivate"); },
         {{"plugin", "deactivate", "akismet"}}},
        {"install plugin",
         [&] { return installWPExtension(site, "plugin", "akismet", false); },
         {{"plugin", "install", "akismet"}}},
        {"install theme activated",
         [&] { return installWPExtension(site, "theme", "astra", true); },
         {{"theme", "install", "astra", "--activate"}}},
        {"delete plugin",
         [&] { return deleteWPPlugin(site, "akismet"); },
         {{"plugin", "deactivate", "akismet"}, {"plugin", "delete", "akismet"}}},
        {"activate theme",
         [&] { return activateWPTheme(site, "astra"); },
         {{"theme", "activate", "astra"}}},
        {"delete theme",
         [&] { return deleteWPTheme(site, "astra"); },
         {{"theme", "delete", "astra"}}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the comparison sees the commands of this change alone.
        exec::RecordingRunner recorder;
        auto changed = c.change();
        ASSERT_TRUE(changed) << c.name << ": " << changed.error().text();
        EXPECT_EQ(test::wpCommands(recorder), c.expected) << c.name;
    }
}

// The result of the deactivation is passed over, because a plugin that is already inactive can
// still be deleted. What the delete command returns is the result of the whole change.
TEST(WPExtensionChanges, TheDeletionAloneDecidesAPluginsRemoval) {
    const WPSite site = test::nobodysSite();
    {
        exec::RecordingRunner recorder;
        // Only the deactivation fails here; the deletion gets the runner's default success.
        recorder.answerContaining({"plugin", "deactivate"},
                                  test::said(1, "", "Error: Plugin 'akismet' isn't active."));
        EXPECT_TRUE(deleteWPPlugin(site, "akismet"));
        // Two commands show that the deletion was still tried after the failed deactivation.
        EXPECT_EQ(test::wpCommands(recorder).size(), 2u);
    }
    exec::RecordingRunner recorder;
    recorder.answerContaining({"theme", "delete"},
                              test::said(1, "", "Error: Can't delete the currently active theme"));
    // A theme has no step before its deletion, so wp-cli's refusal to delete the active theme
    // comes straight back, with the exit status put in front of its text.
    auto refused = deleteWPTheme(site, "astra");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "wp-cli: exit status 1: Error: Can't delete the currently active theme");
}

TEST(WPExtensionPackage, InstallsWithForceThenRemovesThePackage) {
    const WPSite site = test::nobodysSite();
    exec::RecordingRunner recorder;
    // Of the three commands only the install carries --force, so this answer reaches that one, and
    // the existence test and the removal succeed by default. The line break at the end is trimmed
    // from the output returned.
    recorder.answerContaining({"--force"}, test::said(0, "Success: Installed 1 of 1 plugins.\n"));
    auto installed = installWPExtensionPackage(site, "plugin", "/home/up/x.zip", true);
    ASSERT_TRUE(installed) << installed.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*installed)),
              R"({"output":"Success: Installed 1 of 1 plugins."})");
    // The package is looked for first, and --force lets it replace an extension that is already
    // installed. The last argument, true, adds --activate. The removal stands after the install,
    // so it depends on its success.
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"test", "-e", "/home/up/x.zip"},
                     {"plugin", "install", "/home/up/x.zip", "--force", "--activate"},
                     {"rm", "-f", "--", "/home/up/x.zip"}}));
}

TEST(WPExtensionPackage, AMissingPackageRunsNothingAndAFailedInstallKeepsIt) {
    const WPSite site = test::nobodysSite();
    // A path that is relative or empty is refused before a command is run, with the path repeated
    // in the error.
    for (const char* path : {"x.zip", ""}) {
        exec::RecordingRunner recorder;
        auto refused = installWPExtensionPackage(site, "theme", path, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(refused.error().error, std::string("ZIP file not found: ") + path);
        EXPECT_EQ(refused.error().message, "ZIP-Datei nicht gefunden");
        EXPECT_TRUE(recorder.calls().empty());
    }
    {
        exec::RecordingRunner recorder;
        // An absolute path is looked up through the customer's commands. When that test fails the
        // answer is the same 400, but one command has been recorded and the install is not
        // reached.
        recorder.answerContaining({"test", "-e"}, test::said(1, ""));
        auto refused = installWPExtensionPackage(site, "theme", "/home/up/gone.zip", false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(test::wpCommands(recorder).size(), 1u);
    }
    exec::RecordingRunner recorder;
    // The package exists this time, as the existence test succeeds by default, and the install
    // itself fails: a 500 instead of a 400, with the kind of extension named in the message.
    recorder.answerContaining({"--force"}, test::said(1, "", "Error: not a valid package"));
    auto failed = installWPExtensionPackage(site, "theme", "/home/up/x.zip", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_EQ(failed.error().error, "wp-cli: exit status 1: Error: not a valid package");
    EXPECT_EQ(failed.error().message, "theme-Installation fehlgeschlagen");
    // The install being the last command means no rm followed, so the package is still there for
    // another try. Without activation the line ends at --force.
    EXPECT_EQ(test::wpCommands(recorder).back(),
              (Args{"theme", "install", "/home/up/x.zip", "--force"}));
}

}  // namespace
}  // namespace tamrel::wordpress

// The maintenance and debug switches of an installation: the files written in the customer's
// tree without following links, and the wp-config.php settings under the recording runner.
#include "wordpress/maintenance/wp_site_modes.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/maintenance/wp_maintenance_plugin.hpp"

namespace tamrel::wordpress {
namespace {

namespace stdfs = std::filesystem;

class WPSiteModes : public ::testing::Test {
  protected:
    // Only the installation directory exists at first; wp-content and mu-plugins have to be made
    // by the code under test.
    WPSiteModes() { stdfs::create_directories(site.dir); }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
};

TEST_F(WPSiteModes, MaintenanceOnWritesPluginAndMarkerOffRemovesTheMarker) {
    // WordPress itself puts up .maintenance during an update. Switching on must clear it away, so
    // that the plugin's own marker is the one that counts.
    root.write("nobody/public_html/.maintenance", "<?php $upgrading = 1;");
    auto on = setWPMaintenance(site, root.path(), true);
    ASSERT_TRUE(on) << on.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*on)), R"({"maintenance_mode":"enabled"})");
    EXPECT_FALSE(stdfs::exists(site.dir + "/.maintenance"));
    const std::string plugin = site.dir + "/wp-content/mu-plugins/tamrel-maintenance.php";
    EXPECT_EQ(test::fileText(plugin), wpMaintenancePlugin);
    EXPECT_EQ(test::fileText(site.dir + "/.tamrel-maintenance"), "enabled\n");
    struct stat st {};
    ASSERT_EQ(::stat(plugin.c_str(), &st), 0);
    // Others may read the plugin, but only its owner may write it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto off = setWPMaintenance(site, root.path(), false);
    ASSERT_TRUE(off);
    EXPECT_EQ(dumpJson(tamrel::toJson(*off)), R"({"maintenance_mode":"disabled"})");
    EXPECT_FALSE(stdfs::exists(site.dir + "/.tamrel-maintenance"));
    // The plugin outlasts switching off; removing the marker is all that ends the maintenance
    // mode.
    EXPECT_TRUE(stdfs::exists(plugin));
}

TEST_F(WPSiteModes, MaintenanceReplacesALinkedMarkerWithoutWritingThroughIt) {
    const std::string outside = root.write("outside", "root's file\n");
    // The marker's place is taken by a link to a file outside the site. Writing "enabled" through
    // it would overwrite that file, so the link itself has to be replaced.
    stdfs::create_symlink(outside, site.dir + "/.tamrel-maintenance");
    ASSERT_TRUE(setWPMaintenance(site, root.path(), true));
    EXPECT_EQ(test::fileText(outside), "root's file\n");
    EXPECT_FALSE(stdfs::is_symlink(site.dir + "/.tamrel-maintenance"));
}

TEST_F(WPSiteModes, MaintenanceWithoutAnInstallationFailsOnlyWhenSwitchedOn) {
    // Switching on needs a directory to write into and fails without one. Switching off only has
    // to make sure that no marker exists, which is already true here.
    const WPSite gone{.dir = root / "nobody/missing", .user = "nobody"};
    auto on = setWPMaintenance(gone, root.path(), true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().status, 500);
    EXPECT_EQ(on.error().message, "Konnte mu-plugins Verzeichnis nicht anlegen");
    EXPECT_TRUE(setWPMaintenance(gone, root.path(), false));
}

TEST_F(WPSiteModes, DebugSetsTheConstantsWhateverWpCliSays) {
    for (bool enable : {true, false}) {
        exec::RecordingRunner recorder;
        // The wp-cli commands start through systemd-run, so this one answer makes every one of
        // them fail. The result must still name the requested mode, and the second and third
        // settings must still be tried after the first has failed.
        recorder.answer({"systemd-run"}, test::said(1, "", "Error: no wp-config.php"));
        const std::string value = enable ? "true" : "false";
        EXPECT_EQ(dumpJson(tamrel::toJson(setWPDebug(site, enable))),
                  std::string(R"({"debug_mode":")") + (enable ? "enabled" : "disabled") + "\"}");
        // WP_DEBUG_DISPLAY is false in both directions, so errors can go to the log but not to
        // visitors. With --raw the value is written as a PHP constant; as a quoted string, 'false'
        // would count as true in PHP.
        EXPECT_EQ(test::wpCommands(recorder),
                  (test::Calls{{"config", "set", "WP_DEBUG", value, "--raw"},
                               {"config", "set", "WP_DEBUG_LOG", value, "--raw"},
                               {"config", "set", "WP_DEBUG_DISPLAY", "false", "--raw"}}));
    }
}

}  // namespace
}  // namespace tamrel::wordpress

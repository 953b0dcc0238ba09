// Uninstalling WordPress on a small tree: only the core entries go, through the installation's
// handle, and the sub-path's nginx drop-in goes with a reload only when there was one.
#include "wordpress/installation/wp_uninstallation.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

using test::Calls;

class WPUninstallation : public ::testing::Test {
  protected:
    // Each test gets this tree afresh. shop/index.php shares its name with a core file but lies
    // one level down, and notes.txt is no core name at all; both are there to survive. The two
    // drop-ins belong to the same customer and differ only in the sub-path.
    WPUninstallation() {
        cfg.webRoot = root / "customers";
        for (const char* name : {"wp-admin/about.php", "wp-includes/version.php",
                                 "wp-content/uploads/2024/cat.jpg", "wp-config.php", "index.php",
                                 "xmlrpc.php", ".htaccess", "notes.txt", "shop/index.php"}) {
            root.write("customers/nobody/public_html/" + std::string(name), "x");
        }
        root.write("wordpress.d/nobody/blog.conf", "location /blog {}\n");
        root.write("wordpress.d/nobody/shop.conf", "location /shop {}\n");
    }

    tamrel::test::TempDir root;
    // Not const, because the constructor sets the web root once the temporary directory exists.
    Config cfg;
    // "nobody" stands for the customer: an account every host has.
    const WPSite site{.dir = root / "customers/nobody/public_html", .user = "nobody"};
};

TEST_F(WPUninstallation, RemovesOnlyTheCoreEntries) {
    exec::RecordingRunner recorder;
    uninstallWP(cfg, site, "/", false, root / "wordpress.d");
    for (const char* name : {"wp-admin", "wp-includes", "wp-content", "wp-config.php", "index.php",
                             "xmlrpc.php", ".htaccess"}) {
        EXPECT_FALSE(
            tamrel::test::exists(root / "customers/nobody/public_html/" + std::string(name)))
            << name;
    }
    EXPECT_TRUE(tamrel::test::exists(root / "customers/nobody/public_html/notes.txt"));
    // Core names count only at the top of the installation: index.php is gone there, while the one
    // in shop/ stays.
    EXPECT_TRUE(tamrel::test::exists(root / "customers/nobody/public_html/shop/index.php"));
    EXPECT_TRUE(tamrel::test::exists(root / "wordpress.d/nobody/blog.conf"));
    // With "/" no drop-in is touched, so nginx has nothing to reload and no command runs.
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(WPUninstallation, TheSubPathDropinGoesAndOnlyThenNginxReloads) {
    exec::RecordingRunner recorder;
    uninstallWP(cfg, site, "/blog", true, root / "wordpress.d");
    EXPECT_FALSE(tamrel::test::exists(root / "wordpress.d/nobody/blog.conf"));
    EXPECT_TRUE(tamrel::test::exists(root / "wordpress.d/nobody/shop.conf"));
    // The configuration is tested before the reload. Neither command has an answer set, which
    // counts as success, so the reload follows the test.
    EXPECT_EQ(recorder.calls(), (Calls{{"nginx", "-t"}, {"systemctl", "reload", "nginx"}}));

    // The same call again finds neither core files nor blog.conf. A fresh recorder keeps the first
    // run's two commands out of this check.
    exec::RecordingRunner again;
    uninstallWP(cfg, site, "/blog", true, root / "wordpress.d");
    EXPECT_TRUE(again.calls().empty());
}

TEST_F(WPUninstallation, ALinkOnTheWayLeadsNowhere) {
    root.write("elsewhere/wp-config.php", "secret");
    // The real directory moves aside and a link to a foreign tree takes its place. That tree holds
    // a file with a core name, which would be deleted if the link were followed.
    std::filesystem::rename(site.dir, root / "customers/nobody/old");
    ASSERT_EQ(::symlink((root / "elsewhere").c_str(), site.dir.c_str()), 0);
    uninstallWP(cfg, site, "/", false, root / "wordpress.d");
    EXPECT_TRUE(tamrel::test::exists(root / "elsewhere/wp-config.php"));
}

}  // namespace
}  // namespace tamrel::wordpress

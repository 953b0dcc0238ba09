// Removing a Joomla installation's core from its directory: the core entries go, everything of
// the customer's own stays, and a link in the tree is removed without its target.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "joomla/installation/joomla_core_removal.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

namespace stdfs = std::filesystem;

TEST(JoomlaCoreRemoval, RemovesTheCoreAndKeepsTheCustomersOwnFiles) {
    test::TempDir home;
    const JoomlaSite site{.dir = home / "public_html", .user = "nobody", .home = home.path()};
    for (const char* file :
         {"administrator/index.php", "cli/joomla.php", "libraries/src/Version.php",
          "configuration.php", "index.php", ".htaccess", "robots.txt.dist", "robots.txt",
          "shop/catalog.php", "notes.txt"}) {
        home.write(std::string("public_html/") + file, "x");
    }
    const std::string elsewhere = home.write("media-store/logo.png", "png");
    stdfs::create_symlink(home / "media-store", home / "public_html/media");

    removeJoomlaCore(site);
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(site.dir)) {
        left.push_back(entry.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "robots.txt", "shop"}));
    EXPECT_TRUE(stdfs::exists(elsewhere));

    // Nothing there any more, or no directory at all: nothing to do.
    removeJoomlaCore(site);
    removeJoomlaCore({.dir = home / "none", .user = "nobody", .home = home.path()});
    EXPECT_TRUE(stdfs::exists(site.dir + "/notes.txt"));
}

}  // namespace
}  // namespace tamrel::joomla

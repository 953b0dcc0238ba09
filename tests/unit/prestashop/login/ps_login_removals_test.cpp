#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs/confined_open.hpp"
#include "core/fs/temp_dir.hpp"
#include "prestashop/login/ps_login_removals.hpp"

namespace tamrel::prestashop {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A home with a back-office directory holding one login script, and a handle of the directory.
struct ScriptFixture {
    fs::TempDir home = std::move(fs::TempDir::create("ps-removal-test-").value());
    std::string admin = home.path() + "/admin-1";

    fs::UniqueFd writeScript(const std::string& name) {
        stdfs::create_directories(admin);
        std::ofstream(admin + "/" + name) << "<?php";
        return std::move(fs::openBeneath(home.path(), "admin-1", O_PATH | O_DIRECTORY).value());
    }
};

TEST(PSLoginRemovals, RemovesEachScriptWhenDueThroughItsDirectorysHandle) {
    ScriptFixture shop;
    // Kept for the whole process, as the agent keeps its list: the sweeper that the first script
    // starts still waits on it when the test ends.
    PSLoginScriptRemovals& removals = *new PSLoginScriptRemovals(130s);
    removals.add(shop.writeScript("vx_autologin_a.php"), "vx_autologin_a.php", "a");
    using Clock = PSLoginScriptRemovals::Clock;
    const Clock::time_point afterA = Clock::now();
    EXPECT_EQ(removals.removeDue(afterA + 100s), 0u);
    EXPECT_TRUE(stdfs::exists(shop.admin + "/vx_autologin_a.php"));

    // The customer moves the directory away and puts a link to a tree of someone else's at its
    // name, holding a file of the script's name: the script is removed where it went, the other
    // tree keeps its file.
    while (Clock::now() <= afterA) {
    }
    removals.add(shop.writeScript("vx_autologin_b.php"), "vx_autologin_b.php", "b");
    stdfs::rename(shop.admin, shop.home.path() + "/moved");
    stdfs::create_directories(shop.home.path() + "/other");
    std::ofstream(shop.home.path() + "/other/vx_autologin_b.php") << "keep";
    stdfs::create_directory_symlink(shop.home.path() + "/other", shop.admin);

    EXPECT_EQ(removals.removeDue(afterA + 130s), 1u);
    EXPECT_FALSE(stdfs::exists(shop.home.path() + "/moved/vx_autologin_a.php"));
    EXPECT_TRUE(stdfs::exists(shop.home.path() + "/moved/vx_autologin_b.php"));
    EXPECT_EQ(removals.removeDue(afterA + 1h), 1u);
    EXPECT_FALSE(stdfs::exists(shop.home.path() + "/moved/vx_autologin_b.php"));
    EXPECT_TRUE(stdfs::exists(shop.home.path() + "/other/vx_autologin_b.php"));
    EXPECT_EQ(removals.pending(), 0u);
}

TEST(PSLoginRemovals, OneSweeperRemovesScriptsNobodyOpenedAndEndsWithTheList) {
    ScriptFixture shop;
    // Leaked: the sweeper may still be returning when the test ends.
    auto* removals = new PSLoginScriptRemovals(10ms);
    for (const char* name : {"vx_autologin_c.php", "vx_autologin_d.php"}) {
        removals->add(shop.writeScript(name), name, name);
    }
    // An opened link deleted its script already: nothing to remove, nothing fails.
    ::unlink((shop.admin + "/vx_autologin_d.php").c_str());
    // The sweeper takes a script off the list before it removes the file: wait for both.
    auto swept = [&](const char* name) {
        for (int i = 0; i < 3000; ++i) {
            if (removals->pending() == 0 && !stdfs::exists(shop.admin + "/" + name)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    EXPECT_TRUE(swept("vx_autologin_c.php"));

    // A later script starts the sweeper again.
    removals->add(shop.writeScript("vx_autologin_e.php"), "vx_autologin_e.php", "e");
    EXPECT_TRUE(swept("vx_autologin_e.php"));
}

}  // namespace
}  // namespace tamrel::prestashop

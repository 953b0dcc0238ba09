/*
 * Puts questions about files, users, packages and PHP branches to the host helpers, with things
 * that exist, things that do not and awkward names. The file and PHP tests use a temporary
 * directory, while the user and package tests ask the running machine, which must have root and an
 * installed dpkg.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/host/dpkg_installed.hpp"
#include "core/host/file_exists.hpp"
#include "core/host/linux_user.hpp"
#include "core/host/php_versions.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::TempDir;

TEST(FileExists, FollowsLinksAndRejectsDirectories) {
    TempDir dir;
    std::string file = dir.write("file", "x");
    std::filesystem::create_symlink(file, dir / "link");
    // The link exists but its target never does, so following it finds nothing.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(fileExists(dir / "link"));
    EXPECT_FALSE(fileExists(dir / "dangling"));
    EXPECT_FALSE(fileExists(dir.path()));
    EXPECT_FALSE(fileExists(dir / "missing"));
}

TEST(LinuxUserExists, KnowsUsersByNameOrNumber) {
    EXPECT_TRUE(linuxUserExists("root"));
    EXPECT_TRUE(linuxUserExists("0"));
    EXPECT_FALSE(linuxUserExists("tamrel-no-such-user"));
    EXPECT_FALSE(linuxUserExists(""));
    EXPECT_FALSE(linuxUserExists("-u")) << "an option-like name is just an unknown user";
}

TEST(IsDpkgInstalled, AsksThePackageDatabase) {
    EXPECT_TRUE(isDpkgInstalled("dpkg"));
    EXPECT_FALSE(isDpkgInstalled("tamrel-no-such-package"));
    EXPECT_FALSE(isDpkgInstalled("-W"));
    EXPECT_FALSE(isDpkgInstalled(""));
}

TEST(PHPVersionsIn, ListsBranchesWithAnFPMConfigurationInByteOrder) {
    TempDir dir;
    for (const char* branch : {"8.3", "7.4", "8.10", "8.2"}) {
        dir.write(std::string(branch) + "/fpm/php-fpm.conf", "");
    }
    // This branch has no fpm folder, so it must not be listed.
    dir.write("9.0/cli/php.ini", "");
    // 8.10 comes before 8.2 because the names are compared as text, where 1 sorts below 2.
    EXPECT_EQ(phpVersionsIn(dir.path()), (std::vector<std::string>{"7.4", "8.10", "8.2", "8.3"}));
    EXPECT_TRUE(phpVersionsIn(dir / "missing").empty());
}

}  // namespace
}  // namespace tamrel

/*
 * Puts yes-or-no questions to a temporary directory and to the real host, which must have a root
 * user and the dpkg package for the tests to pass.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/file_exists.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/host/linux_user.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::TempDir;

TEST(FileExists, FollowsLinksAndRejectsDirectories) {
    TempDir dir;
    std::string file = dir.write("file", "x");
    std::filesystem::create_symlink(file, dir / "link");
    // The target is never created: the link is there, but what it leads to is not.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(fs::fileExists(file));
    EXPECT_TRUE(fs::fileExists(dir / "link"));
    EXPECT_FALSE(fs::fileExists(dir / "dangling"));
    EXPECT_FALSE(fs::fileExists(dir.path()));
    EXPECT_FALSE(fs::fileExists(dir / "missing"));
}

TEST(LinuxUserExists, KnowsUsersByNameOrNumber) {
    EXPECT_TRUE(host::linuxUserExists("root"));
    EXPECT_TRUE(host::linuxUserExists("0"));
    EXPECT_FALSE(host::linuxUserExists("tamrel-no-such-user"));
    EXPECT_FALSE(host::linuxUserExists(""));
    EXPECT_FALSE(host::linuxUserExists("-u")) << "an option-like name is just an unknown user";
}

TEST(IsDpkgInstalled, AsksThePackageDatabase) {
    EXPECT_TRUE(host::isDpkgInstalled("dpkg"));
    EXPECT_FALSE(host::isDpkgInstalled("tamrel-no-such-package"));
    // An option of dpkg-query, looked up here like any other package name and not found.
    EXPECT_FALSE(host::isDpkgInstalled("-W"));
    EXPECT_FALSE(host::isDpkgInstalled(""));
}

}  // namespace
}  // namespace tamrel

/*
 * Removes entries below an open directory and checks that links are deleted as links, never
 * followed to what they point at.
 */
#include "core/fs/remove_beneath.hpp"

#include <fcntl.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::TempDir;

// Links inside the tree go, their targets outside stay; a missing entry counts as removed.
TEST(RemoveBeneath, RemovesTreesWithoutFollowingLinks) {
    TempDir dir;
    std::string outside = dir.write("outside/keep.txt", "keep");
    dir.write("home/site/a/b.txt", "b");
    stdfs::create_symlink(dir / "outside", dir / "home/site/to-outside");
    stdfs::create_symlink(outside, dir / "home/site/a/file-link");
    stdfs::create_symlink(dir / "outside", dir / "home/top-link");

    // Entries are looked up by name relative to this descriptor, which must stay open through the
    // three removals.
    UniqueFd home(::open((dir / "home").c_str(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(removeEntryAt(home.get(), "site", dir / "home/site"));
    ASSERT_TRUE(removeEntryAt(home.get(), "top-link", dir / "home/top-link"));
    ASSERT_TRUE(removeEntryAt(home.get(), "never-there", dir / "home/never-there"));

    // symlink_status looks at the entry itself; a plain exists would follow a link and could
    // report a dangling one as gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "home/site")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "home/top-link")));
    EXPECT_EQ(readFile(outside).value_or(""), "keep");
}

}  // namespace
}  // namespace tamrel::fs

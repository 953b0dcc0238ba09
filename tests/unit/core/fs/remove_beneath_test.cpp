/*
 * Removes trees that hold links and checks that the links go while their targets stay.
 * removeEntryAt takes an open parent directory and a name in it, removeTreeBeneath a root path and
 * a path below it. A file outside the tree serves as the witness in each test: if it still has its
 * content, the removal never went through a link. One test runs the removal against a thread that
 * keeps swapping a directory for a link.
 */
#include "core/fs/remove_beneath.hpp"

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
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

    UniqueFd home(::open((dir / "home").c_str(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(removeEntryAt(home.get(), "site", dir / "home/site"));
    ASSERT_TRUE(removeEntryAt(home.get(), "top-link", dir / "home/top-link"));
    ASSERT_TRUE(removeEntryAt(home.get(), "never-there", dir / "home/never-there"));

    // symlink_status looks at the entry itself; a plain exists() follows links and would miss one
    // left dangling.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "home/site")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "home/top-link")));
    EXPECT_EQ(readFile(outside).value_or(""), "keep");
}

// A customer swaps a directory of its tree for a link to a tree of root's while the removal
// runs; the removal takes the link away and never enters the target.
TEST(RemoveBeneath, TreeRemovalRacedByALinkSwapLeavesTheTargetAlone) {
    TempDir dir;
    const std::string canary = dir.write("root-owned/canary", "keep");
    for (int round = 0; round < 20; ++round) {
        // Fifty directories with a file each keep the removal busy long enough for swaps to fall
        // into it.
        for (int i = 0; i < 50; ++i) dir.write(fmt::format("home/ann/d/{}/f", i), "x");
        std::atomic<bool> stop = false;
        std::thread customer([&] {
            const std::string d = dir / "home/ann/d";
            // The removal takes names away under this thread, so its steps may fail at any time.
            // The overloads with an error code keep them from throwing, which would end the
            // process.
            std::error_code ignored;
            while (!stop) {
                stdfs::rename(d, dir / "home/ann/moved", ignored);
                stdfs::create_directory_symlink(dir / "root-owned", d, ignored);
                // This takes away only the link, so the real directory can be moved back to its
                // name.
                stdfs::remove(d, ignored);
                stdfs::rename(dir / "home/ann/moved", d, ignored);
            }
        });
        (void)removeTreeBeneath(dir / "home", dir / "home/ann");
        // The removal's own result is left open, as the race decides it. The thread is joined
        // before the assertion below, because that returns on failure and destroying a thread
        // still joinable ends the process.
        stop = true;
        customer.join();
        ASSERT_EQ(readFile(canary).value_or(""), "keep") << "round " << round;
        std::error_code ignored;
        // Clears what the race left, such as the moved directory, so that the next round starts
        // from a new tree.
        stdfs::remove_all(dir / "home/ann", ignored);
    }
}

TEST(RemoveBeneath, TreeRemovalRefusesALinkOnTheWayAndTakesAMissingTreeAsRemoved) {
    TempDir dir;
    dir.write("root-owned/ann/keep", "keep");
    stdfs::create_directories(dir / "home");
    stdfs::create_directory_symlink(dir / "root-owned", dir / "home/link");
    // Here the link is a step on the way to the tree, so following it would reach root's
    // directory; the call fails instead.
    auto refused = removeTreeBeneath(dir / "home", dir / "home/link/ann");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errorIs(refused.error(), ErrorCode::invalidInput));
    EXPECT_EQ(readFile(dir / "root-owned/ann/keep").value_or(""), "keep");
    // It is the parent that is missing here, not just the last name, and that too counts as
    // removed.
    EXPECT_TRUE(removeTreeBeneath(dir / "home", dir / "home/gone/ann"));
    // The same link as the last name is the entry to remove, so it goes and its target stays.
    EXPECT_TRUE(removeTreeBeneath(dir / "home", dir / "home/link"));
    EXPECT_TRUE(stdfs::exists(dir / "root-owned/ann/keep"));
}

}  // namespace
}  // namespace tamrel::fs

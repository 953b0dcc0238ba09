// Root's recursive walks stop at a bound below their start: a customer's endlessly nested tree
// costs them a failure, never the agent's descriptors or memory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::TempDir;

// `levels` nested directories "d" below `top`; the deepest one.
std::string nest(const std::string& top, int levels) {
    std::string path = top;
    for (int i = 0; i < levels; ++i) path += "/d";
    stdfs::create_directories(path);
    return path;
}

TEST(DeepTree, WalksStopAtTheBoundAndSayWhere) {
    TempDir dir;
    const std::string home = dir / "home";
    const std::string tree = home + "/site";
    const std::string bottom = nest(tree, deepestTreeWalk + 3);
    const std::string atBound = nest(tree, deepestTreeWalk);
    dir.write("home/site/shallow.txt", "x");
    const Ownership me{.uid = ::getuid(), .gid = ::getgid()};

    // Within the bound the same tree is walked whole.
    ASSERT_TRUE(chownTreeBeneath(home, nest(tree, 4), me));

    auto owned = chownTreeBeneath(home, tree, me);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().text(),
              fmt::format("chown {}: deeper than {} levels", atBound, deepestTreeWalk));

    auto removed = removeTreeBeneath(home, tree);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(),
              fmt::format("remove {}: deeper than {} levels", atBound, deepestTreeWalk));
    EXPECT_FALSE(stdfs::exists(tree + "/shallow.txt"));
    EXPECT_TRUE(stdfs::is_directory(bottom)) << "what lies deeper is left as it is";
}

}  // namespace
}  // namespace tamrel::fs

/*
 * Runs the same tests against openBeneath and openBeneathByWalk, so both must take and refuse the
 * same paths with the same error codes. SetUp builds a new tree for each test, and the test calls
 * the opener through GetParam() with the home as root, a relative path, the open flags and a
 * creation mode. What opens is checked by reading or looking at the file; what is refused is
 * checked by its error code and by the state of the files outside the home.
 */
#include "core/fs/confined_open.hpp"

#include <fcntl.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

using tamrel::test::TempDir;
using OpenFn = Result<UniqueFd> (*)(const std::string&, std::string_view, int, mode_t);

// A customer home with its own files next to a secret outside it, and links that lead out.
class ConfinedOpen : public ::testing::TestWithParam<OpenFn> {
  protected:
    void SetUp() override {
        home = dir / "home";
        dir.write("home/site/index.php", "<?php");
        secret = dir.write("secret", "root only");
        std::filesystem::create_symlink(secret, home + "/evil.txt");
        // This link leads to the directory that holds the home, so up/secret names the secret and
        // up/planted would be made beside it.
        std::filesystem::create_symlink(dir.path(), home + "/up");
        std::filesystem::create_symlink("index.php", home + "/site/alias.php");
    }

    TempDir dir;
    std::string home;
    std::string secret;
};

TEST_P(ConfinedOpen, OpensPathsBelowTheRoot) {
    auto fd = GetParam()(home, "./site//index.php", O_RDONLY, 0);
    ASSERT_TRUE(fd) << fd.error().text();
    EXPECT_EQ(readAll(fd->get(), "index.php"), "<?php");

    auto created = GetParam()(home, "site/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(created) << created.error().text();
    // Only the owner's bits are compared: the mask 0700 leaves group and other bits out.
    EXPECT_EQ(tamrel::test::modeOf(home + "/site/new.txt") & 0700, 0600u);

    EXPECT_TRUE(GetParam()(home, "site", O_RDONLY | O_DIRECTORY, 0));
}

TEST_P(ConfinedOpen, RefusesEveryWayOut) {
    struct Case {
        const char* relative;
        int flags;
    };
    for (Case c : {
             Case{"evil.txt", O_RDONLY},              // link to a file outside
             Case{"up/secret", O_RDONLY},             // link to a directory outside
             Case{"up/planted", O_WRONLY | O_CREAT},  // creating through such a link
             Case{"site/alias.php", O_RDONLY},        // even a link that stays inside
             Case{"../secret", O_RDONLY},             // climbing
             Case{"site/../../secret", O_RDONLY}, Case{secret.c_str(), O_RDONLY},  // absolute
         }) {
        auto fd = GetParam()(home, c.relative, c.flags, 0600);
        ASSERT_FALSE(fd) << c.relative;
        EXPECT_TRUE(errorIs(fd.error(), ErrorCode::invalidInput)) << fd.error().text();
    }
    // The error code alone would not show a file made before the refusal, so the place where it
    // would have landed is looked at too.
    EXPECT_FALSE(std::filesystem::exists(dir / "planted"));
    EXPECT_EQ(tamrel::test::fileText(secret), "root only");
}

// A missing name inside the root has a code of its own, which tells it apart from a path that is
// refused.
TEST_P(ConfinedOpen, ReportsAMissingFileAsNotFound) {
    auto fd = GetParam()(home, "site/missing.php", O_RDONLY, 0);
    ASSERT_FALSE(fd);
    EXPECT_TRUE(errorIs(fd.error(), ErrorCode::notFound)) << fd.error().text();
}

// The names hang on the order of the values: index 0 is openBeneath and is shown as openat2, index
// 1 is shown as walk.
INSTANTIATE_TEST_SUITE_P(Both, ConfinedOpen, ::testing::Values(&openBeneath, &openBeneathByWalk),
                         [](const auto& info) { return info.index == 0 ? "openat2" : "walk"; });

}  // namespace
}  // namespace tamrel::fs

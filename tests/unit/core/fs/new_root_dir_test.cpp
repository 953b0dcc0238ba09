// The directory root makes to copy into: only one it has just made, root's, closed and empty, is
// taken; whatever else stands under the name is refused and left as it is.
#include "core/fs/new_root_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::TempDir;

// First makes a directory and looks at its owner and mode, then puts other things under a name and
// checks that holdNewRootDir refuses each for the right reason.
TEST(NewRootDir, TakesOnlyAnEmptyDirectoryOfRootsThatNoOneElseEnters) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to tell root's directories from others'";
    TempDir dir;
    UniqueFd parent(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    ::umask(022);
    auto made = makeNewRootDir(parent.get(), "new", dir / "new");
    ASSERT_TRUE(made) << made.error().text();
    struct stat st {};
    ASSERT_EQ(::fstat(made->get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    // The directory from the first call is root's, closed and empty, yet a second call must not
    // take it over: the mkdir itself has to succeed.
    auto again = makeNewRootDir(parent.get(), "new", dir / "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "mkdir " + (dir / "new") + ": File exists");

    // What a customer may have put in place of the directory root made.
    struct Case {
        // Serves both as the entry's name below the parent and as the label in a failure's trace.
        std::string name;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // directory as an argument.
        void (*prepare)(const TempDir&);
        std::string error;
    };
    // Most cases break one condition and keep the others, so the message shows which check
    // refused: a wrong owner with mode 700 and no entries, then a wrong mode, then one entry too
    // many.
    const Case cases[] = {
        {"customer's",
         [](const TempDir& d) {
             stdfs::create_directory(d / "customer's");
             // ASSERT_EQ leaves only this lambda when it fails; the loop below still goes on to
             // the check.
             ASSERT_EQ(::chown((d / "customer's").c_str(), 65534, 65534), 0);
             ::chmod((d / "customer's").c_str(), 0700);
         },
         "is not the directory root just made (owner 65534, mode 700, 0 entries)"},
        {"open to others", [](const TempDir& d) { stdfs::create_directory(d / "open to others"); },
         "is not the directory root just made (owner 0, mode 755, 0 entries)"},
        {"holding a link",
         [](const TempDir& d) {
             stdfs::create_directory(d / "holding a link");
             ::chmod((d / "holding a link").c_str(), 0700);
             stdfs::create_symlink("/etc", d / "holding a link/files");
         },
         "is not the directory root just made (owner 0, mode 700, 1 entries)"},
        {"link", [](const TempDir& d) { stdfs::create_directory_symlink("/etc", d / "link"); },
         ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(dir);
        // Called without makeNewRootDir before it, as if the directory had been swapped between
        // its making and its opening.
        auto held = holdNewRootDir(parent.get(), c.name, dir / c.name);
        ASSERT_FALSE(held);
        EXPECT_THAT(held.error().text(), ::testing::EndsWith(c.error));
    }
    // A refusal must change nothing: the foreign owner is still there, and so is the link inside
    // the other directory.
    EXPECT_EQ(::lstat((dir / "customer's").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(stdfs::is_symlink(dir / "holding a link/files"));
}

}  // namespace
}  // namespace tamrel::fs

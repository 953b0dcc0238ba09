#include "core/fs/write_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::TempDir;

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

UniqueFd openDir(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A link at the name is replaced by the new file; what it pointed at keeps its content, and the
// file gets exactly the mode asked for, whatever the umask, with no temporary file left.
TEST(WriteFileAt, ReplacesALinkAtTheNameInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string outside = dir.write("outside/passwd", "root:x:0:0\n");
    dir.write("site/keep", "");
    stdfs::create_symlink(outside, dir / "site/plugin.php");
    UniqueFd site = openDir(dir / "site");

    ASSERT_TRUE(writeFileAt(site.get(), "plugin.php", "<?php\n", {.mode = 0640}, dir / "site"));
    EXPECT_EQ(readFile(outside).value_or(""), "root:x:0:0\n");
    struct stat st = statOf(dir / "site/plugin.php");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(dir / "site/plugin.php").value_or(""), "<?php\n");

    // Written again over itself, and a directory at the name fails without leftovers.
    ASSERT_TRUE(writeFileAt(site.get(), "plugin.php", "two", {}, dir / "site"));
    EXPECT_EQ(readFile(dir / "site/plugin.php").value_or(""), "two");
    stdfs::create_directory(dir / "site/taken");
    EXPECT_FALSE(writeFileAt(site.get(), "taken", "x", {}, dir / "site"));
    EXPECT_FALSE(writeFileAt(site.get(), "../escape", "x", {}, dir / "site"));
    EXPECT_FALSE(stdfs::exists(dir / "escape"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir / "site")) ++entries;
    EXPECT_EQ(entries, 3u);  // keep, plugin.php, taken
}

TEST(WriteFileAt, GivesTheFileItsOwnerOnTheDescriptor) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
    TempDir dir;
    stdfs::create_directory(dir / "site");
    UniqueFd site = openDir(dir / "site");
    ASSERT_TRUE(writeFileAt(site.get(), "token", "1:2\n",
                            {.mode = 0600, .owner = Ownership{.uid = 65534, .gid = 65534}},
                            dir / "site"));
    struct stat st = statOf(dir / "site/token");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// New directories get the mode and owner asked for, existing ones keep theirs, and a link on the
// way fails before anything is made behind it.
TEST(MakeDirsAt, MakesMissingDirectoriesAndRefusesLinks) {
    TempDir dir;
    const std::string outside = (dir / "outside");
    stdfs::create_directories(outside);
    stdfs::create_directories(dir / "site/wp-content");
    ::chmod((dir / "site/wp-content").c_str(), 0751);
    UniqueFd site = openDir(dir / "site");

    auto made = makeDirsAt(site.get(), "wp-content/mu-plugins", 0755, std::nullopt, dir / "site");
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(statOf(dir / "site/wp-content/mu-plugins").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(dir / "site/wp-content").st_mode & 07777, 0751u);
    ASSERT_TRUE(writeFileAt(made->get(), "a.php", "a", {}, dir / "site/wp-content/mu-plugins"));
    EXPECT_TRUE(stdfs::exists(dir / "site/wp-content/mu-plugins/a.php"));

    stdfs::create_directory_symlink(outside, dir / "site/linked");
    auto refused = makeDirsAt(site.get(), "linked/mu-plugins", 0755, std::nullopt, dir / "site");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errorIs(refused.error(), ErrorCode::invalidInput)) << refused.error().text();
    EXPECT_TRUE(stdfs::is_empty(outside));
    EXPECT_FALSE(makeDirsAt(site.get(), "../outside", 0755, std::nullopt, dir / "site"));

    if (::geteuid() == 0) {
        ASSERT_TRUE(makeDirsAt(site.get(), "owned/deeper", 0700,
                               Ownership{.uid = 65534, .gid = 65534}, dir / "site"));
        EXPECT_EQ(statOf(dir / "site/owned").st_uid, 65534u);
        EXPECT_EQ(statOf(dir / "site/owned/deeper").st_uid, 65534u);
    }
}

}  // namespace
}  // namespace tamrel::fs

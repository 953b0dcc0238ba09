/*
 * Writes real files in a temporary directory and checks content, mode and inode afterwards. New
 * content goes to a neighbour with the suffix .tamrel-new that then takes the target's place, so a
 * failed write leaves the old file as it was. writeIfChanged adds a comparison in front and skips
 * the replacement when the content is equal.
 */
#include "core/fs/atomic_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::TempDir;

TEST(WriteFileAtomic, SetsTheExactModeOnNewAndReplacedFiles) {
    TempDir dir;
    // Under this mask a file created with 0644 would end up as 0600, so the mode has to be set
    // explicitly. The mask belongs to the whole process and is restored before anything can fail
    // the test.
    mode_t oldMask = ::umask(077);
    ASSERT_TRUE(writeFileAtomic(dir / "new.conf", "one\n", 0644));
    ::umask(oldMask);
    EXPECT_EQ(fileText(dir / "new.conf"), "one\n");
    EXPECT_EQ(modeOf(dir / "new.conf"), 0644u);

    std::string old = dir.write("old.conf", "before");
    ::chmod(old.c_str(), 0666);
    ASSERT_TRUE(writeFileAtomic(old, "after", 0600));
    EXPECT_EQ(fileText(old), "after");
    EXPECT_EQ(modeOf(old), 0600u);
    EXPECT_FALSE(std::filesystem::exists(old + ".tamrel-new"));
}

TEST(WriteFileAtomic, KeepsTheOldFileWhenTheWriteFails) {
    TempDir dir;
    std::string file = dir.write("site.conf", "old content");
    // A directory where the temporary file must go cannot be replaced, whoever runs the test.
    dir.write("site.conf.tamrel-new/occupied", "x");
    auto result = writeFileAtomic(file, "new content", 0644);
    ASSERT_FALSE(result);
    // The error names the temporary path, where the write got stuck, not just the target.
    EXPECT_NE(result.error().text().find(file + ".tamrel-new"), std::string::npos);
    EXPECT_EQ(fileText(file), "old content");

    auto missingDir = writeFileAtomic(dir / "no-such-dir/site.conf", "x", 0644);
    ASSERT_FALSE(missingDir);
    EXPECT_TRUE(errorIs(missingDir.error(), ErrorCode::notFound));
}

TEST(WriteFileAtomic, NeverWritesThroughALeftoverTemporaryLink) {
    TempDir dir;
    std::string victim = dir.write("victim", "untouched");
    std::string file = dir / "site.conf";
    // Opening the leftover link for writing would overwrite the victim, so it has to be removed or
    // refused first.
    std::filesystem::create_symlink(victim, file + ".tamrel-new");
    ASSERT_TRUE(writeFileAtomic(file, "mine", 0644));
    EXPECT_EQ(fileText(victim), "untouched");
    EXPECT_EQ(fileText(file), "mine");
}

TEST(WriteIfChanged, WritesOnlyWhenTheContentDiffers) {
    TempDir dir;
    std::string file = dir / "pool.conf";
    EXPECT_EQ(writeIfChanged(file, "a", 0644), true);
    ::chmod(file.c_str(), 0600);
    struct stat before {};
    ::stat(file.c_str(), &before);
    EXPECT_EQ(writeIfChanged(file, "a", 0644), false);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A replacement would bring a new inode, so an equal number shows that the file itself stayed.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file must not be replaced";
    EXPECT_EQ(modeOf(file), 0644u) << "the mode is corrected all the same";
    EXPECT_EQ(writeIfChanged(file, "b", 0644), true);
    EXPECT_EQ(fileText(file), "b");
}

}  // namespace
}  // namespace tamrel::fs

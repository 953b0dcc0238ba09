/*
 * Checks the ways to write a configuration file: writeFileAtomic, which puts a finished file in
 * place by a rename, writeFile with its options for mode, owner and placement, and writeIfChanged,
 * which leaves equal content alone. The tests compare content and mode afterwards. They count
 * directory entries to find leftover temporary files, and compare inode numbers to tell a file
 * written in place from one that was replaced.
 */
#include "core/fs/write_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::TempDir;

// Counts the direct entries; the iterator leaves out "." and "..", so an empty directory gives 0.
size_t entriesIn(const std::string& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                             std::filesystem::directory_iterator()));
}

TEST(WriteFileAtomic, SetsTheExactModeOnNewAndReplacedFiles) {
    TempDir dir;
    // With this mask a file created as 0644 would come out as 0600, so the right mode shows that
    // it is set apart from creation. The mask belongs to the whole process and is put back at
    // once.
    mode_t oldMask = ::umask(077);
    ASSERT_TRUE(writeFileAtomic(dir / "new.conf", "one\n", 0644));
    ::umask(oldMask);
    EXPECT_EQ(fileText(dir / "new.conf"), "one\n");
    EXPECT_EQ(modeOf(dir / "new.conf"), 0644u);

    // The old mode is wider than the one asked for, so a replacement that took it over would show.
    std::string old = dir.write("old.conf", "before");
    ::chmod(old.c_str(), 0666);
    ASSERT_TRUE(writeFileAtomic(old, "after", 0600));
    EXPECT_EQ(fileText(old), "after");
    EXPECT_EQ(modeOf(old), 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 2u) << "no temporary file stays behind";
}

TEST(WriteFileAtomic, AFailedWriteLeavesNoTemporaryFile) {
    TempDir dir;
    // A directory in the way of the rename fails it, whoever runs the test.
    dir.write("site.conf/occupied", "x");
    // The rename is the last step, so by then the temporary file exists and has to be cleaned up.
    // Only the start of its name is compared, as the rest is not known here.
    auto result = writeFileAtomic(dir / "site.conf", "new content", 0644);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("rename " + (dir / "site.conf.tamrel-new-")))
        << result.error().text();
    // The one entry left is the directory that stood in the way.
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    auto missingDir = writeFileAtomic(dir / "no-such-dir/site.conf", "x", 0644);
    ASSERT_FALSE(missingDir);
    EXPECT_TRUE(errorIs(missingDir.error(), ErrorCode::notFound));
}

// Two requests writing one file at once: each write must land whole, and no reader may ever
// see a mixture or a half-written file.
TEST(WriteFileAtomic, ConcurrentWritersOfOnePathNeverMeetHalfWrittenFiles) {
    TempDir dir;
    std::string file = dir / "shared.conf";
    // A mebibyte of one letter takes long enough to write that a reader could catch it halfway,
    // and makes any mixture easy to tell.
    const std::string a(1 << 20, 'a');
    const std::string b(1 << 20, 'b');
    // The file must exist before the reader starts, or its first look could find nothing and count
    // as torn.
    ASSERT_TRUE(writeFileAtomic(file, a, 0644));

    // Both writer threads count here, so it is atomic. The string torn needs no guard: only the
    // reader sets it, and it is checked after that thread is joined.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 100; ++i) {
            if (!writeFileAtomic(file, content, 0644)) ++failures;
        }
    };
    std::string torn;
    std::thread reader([&] {
        while (!done && torn.empty()) {
            std::string seen = fileText(file);
            if (seen != a && seen != b)
                torn = seen.substr(0, 16) + "… of " + std::to_string(seen.size());
        }
    });
    std::thread first(writer, a);
    std::thread second(writer, b);
    // The writers are joined before done is set, so the reader keeps looking until the last of the
    // 200 writes is over.
    first.join();
    second.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, "") << "a reader saw a file that is neither write";
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteFile, KeepExistingKeepsTheModeOfAFileThatIsThere) {
    TempDir dir;
    std::string old = dir.write("old.conf", "before");
    ::chmod(old.c_str(), 0644);
    // The mode asked for, 0640, is for a new file only; this one exists and keeps 0644.
    ASSERT_TRUE(writeFile(old, "after", {.mode = 0640, .keepExisting = true}));
    EXPECT_EQ(fileText(old), "after");
    EXPECT_EQ(modeOf(old), 0644u);

    ASSERT_TRUE(writeFile(dir / "new.conf", "new", {.mode = 0640, .keepExisting = true}));
    EXPECT_EQ(modeOf(dir / "new.conf"), 0640u);
}

TEST(WriteFile, AsideReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    std::string victim = dir.write("victim", "untouched");
    std::string file = dir / "site.conf";
    std::filesystem::create_symlink(victim, file);
    // With no placement given, the new file takes the link's place under the name, and the link's
    // target is not opened for writing.
    ASSERT_TRUE(writeFile(file, "mine", {.keepExisting = true}));
    EXPECT_EQ(fileText(victim), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(fileText(file), "mine");
}

TEST(WriteFile, InPlaceKeepsTheInodeAndRefusesALink) {
    TempDir dir;
    std::string file = dir.write("bound.conf", "a longer old content");
    struct stat before {};
    ::stat(file.c_str(), &before);
    // The new text is shorter than the old, so any of the old content left behind it would show in
    // the comparison.
    ASSERT_TRUE(writeFile(file, "new", {.mode = 0600, .placement = Placement::inPlace}));
    struct stat after {};
    ::stat(file.c_str(), &after);
    // The same inode means that whatever holds this very file, such as a bind mount, sees the new
    // content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fileText(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);

    std::string victim = dir.write("victim", "untouched");
    std::filesystem::create_symlink(victim, dir / "link.conf");
    // Writing in place cannot replace the link, and following it would change the victim, so the
    // call has to fail.
    EXPECT_FALSE(writeFile(dir / "link.conf", "x", {.placement = Placement::inPlace}));
    EXPECT_EQ(fileText(victim), "untouched");
}

TEST(WriteFile, GivesTheFileItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
    TempDir dir;
    // The mode carries the set-user-ID bit, which Linux clears on an executable file when its
    // owner changes; set the other way round, 04750 would end as 0750.
    ASSERT_TRUE(writeFile(dir / "owned", "x", {.mode = 04750, .owner = 65534, .group = 65534}));
    struct stat st {};
    ::stat((dir / "owned").c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 04750u) << "the mode is set after the owner";
}

TEST(WriteIfChanged, WritesOnlyWhenTheContentDiffers) {
    TempDir dir;
    std::string file = dir / "pool.conf";
    // The result is true when content was written, and a file that does not exist yet counts as
    // different.
    EXPECT_EQ(writeIfChanged(file, "a", 0644), true);
    ::chmod(file.c_str(), 0600);
    struct stat before {};
    ::stat(file.c_str(), &before);
    // The mode was changed just before, yet the result is false: it speaks of the content alone.
    EXPECT_EQ(writeIfChanged(file, "a", 0644), false);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file must not be replaced";
    EXPECT_EQ(modeOf(file), 0644u) << "the mode is corrected all the same";
    EXPECT_EQ(writeIfChanged(file, "b", 0644), true);
    EXPECT_EQ(fileText(file), "b");
}

}  // namespace
}  // namespace tamrel::fs

/*
 * Exercises capture and rollback of configuration paths on real files in a temporary directory.
 * The rollback tests take a snapshot with snapshotFiles, change the disk, call restoreSnapshot and
 * then look at the disk again; the last test reads the snapshot's entries instead. The capture has
 * to come before the change, because the snapshot is all the rollback is given to work from.
 */
#include "core/txn/snapshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::TempDir;

// Everything below `root` as "path -> type, permission bits, bytes or link target", so two
// states compare byte for byte.
std::map<std::string, std::string> treeOf(const std::string& root) {
    // lstat describes a link itself, not what it leads to, and st_mode holds the type bits too: a
    // regular file of mode 0644 becomes "100644 " followed by its bytes. A directory has its mode
    // alone. Keys are relative to the root and start with a slash, as in "/conf/a.conf".
    std::map<std::string, std::string> tree;
    for (const auto& item : stdfs::recursive_directory_iterator(root)) {
        std::string path = item.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = fmt::format("{:o} ", st.st_mode);
        if (S_ISREG(st.st_mode)) what += fileText(path);
        if (S_ISLNK(st.st_mode)) what += stdfs::read_symlink(path).string();
        tree[path.substr(root.size())] = what;
    }
    return tree;
}

// The mode is set after the write because the umask could clear bits asked for at creation, and
// because the file may already exist with another mode.
std::string writeMode(const TempDir& dir, std::string_view name, std::string_view content,
                      mode_t mode) {
    std::string path = dir.write(name, content);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(RestoreSnapshot, PutsEveryCapturedPathBackByteForByte) {
    TempDir dir;
    // The length is given because a constructor taking only the pointer would stop at the zero
    // byte after "bytes"; 16 counts that byte, the 0xff and the newline.
    const std::string binary("bytes\0with\xff nul\n", 16);
    writeMode(dir, "conf/a.conf", binary, 0640);
    writeMode(dir, "conf/deleted.conf", "server {}\n", 0604);
    writeMode(dir, "conf/target.conf", "target\n", 0644);
    writeMode(dir, "conf/made-link.conf", "was a file\n", 0600);
    stdfs::create_symlink("target.conf", dir / "conf/link.conf");
    writeMode(dir, "conf/kept-sub/inner", "subdirectory content\n", 0644);
    writeMode(dir, "single.cf", "main\n", 0644);
    writeMode(dir, "elsewhere", "outside\n", 0644);
    auto before = treeOf(dir.path());

    // conf is named twice and absent.db does not exist yet: neither may upset the capture, and the
    // absence itself has to be remembered.
    Snapshot snapshot =
        snapshotFiles({dir / "conf", dir / "single.cf", dir / "absent.db", dir / "conf"});

    // What a change may do: rewrite, re-mode, delete, add, replace a link by a file and a file
    // by a link to somewhere else, make the absent path and a new subdirectory.
    writeMode(dir, "conf/a.conf", "rewritten", 0777);
    stdfs::remove(dir / "conf/deleted.conf");
    stdfs::remove(dir / "conf/link.conf");
    writeMode(dir, "conf/link.conf", "now a file\n", 0644);
    stdfs::remove(dir / "conf/made-link.conf");
    stdfs::create_symlink(dir / "elsewhere", dir / "conf/made-link.conf");
    writeMode(dir, "conf/new.conf", "added\n", 0644);
    // new-sub was no child of conf at the capture, so the tree comparison demands that it goes
    // with everything in it.
    writeMode(dir, "conf/new-sub/deep/file", "added\n", 0644);
    writeMode(dir, "conf/kept-sub/inner", "changed inside the subdirectory\n", 0644);
    writeMode(dir, "single.cf", "", 0600);
    writeMode(dir, "absent.db", "created\n", 0644);

    restoreSnapshot(snapshot);

    // A regular file's entry starts with six octal digits and a space, which substr(7) cuts off.
    auto after = treeOf(dir.path());
    // Subdirectories are captured present but not read: a rollback leaves them as they are.
    EXPECT_EQ(after["/conf/kept-sub/inner"].substr(7), "changed inside the subdirectory\n");
    before.erase("/conf/kept-sub/inner");
    after.erase("/conf/kept-sub/inner");
    EXPECT_EQ(after, before);
    // The link the change left was replaced, not written through.
    EXPECT_EQ(fileText(dir / "elsewhere"), "outside\n");
}

// Both paths are absent at the capture and directories afterwards. The filled one stays, since
// removing it would delete a file the snapshot knows nothing about.
TEST(RestoreSnapshot, DirectoryTheChangeMadeGoesOnlyWhenEmpty) {
    TempDir dir;
    Snapshot snapshot = snapshotFiles({dir / "empty", dir / "filled"});
    stdfs::create_directory(dir / "empty");
    dir.write("filled/file", "x");

    restoreSnapshot(snapshot);

    EXPECT_FALSE(stdfs::exists(dir / "empty"));
    EXPECT_EQ(fileText(dir / "filled/file"), "x");
}

// The file's entry stands ahead of its directory's in the snapshot, yet the file can only be
// written once the directory is there again. The unusual 0750 shows that the directory's own mode
// is restored too.
TEST(RestoreSnapshot, CapturedDirectoryRemovedAsAWholeComesBack) {
    TempDir dir;
    writeMode(dir, "sites/one.conf", "one\n", 0644);
    ::chmod((dir / "sites").c_str(), 0750);
    Snapshot snapshot = snapshotFiles({dir / "sites"});
    stdfs::remove_all(dir / "sites");

    restoreSnapshot(snapshot);

    EXPECT_EQ(modeOf(dir / "sites"), 0750u);
    EXPECT_EQ(fileText(dir / "sites/one.conf"), "one\n");
    EXPECT_EQ(modeOf(dir / "sites/one.conf"), 0644u);
}

// Under root a newly created file would belong to root, so finding 65534 after the rollback proves
// that owner and group were carried over.
TEST(RestoreSnapshot, RewrittenFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    std::string file = writeMode(dir, "conf/owned.conf", "old\n", 0640);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    Snapshot snapshot = snapshotFiles({dir / "conf"});
    writeMode(dir, "conf/owned.conf", "new\n", 0640);

    restoreSnapshot(snapshot);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(fileText(file), "old\n");
}

// Five entries: the three children of d at 0 to 2, d itself at 3 and the missing path at 4. Naming
// d/file again adds nothing.
TEST(SnapshotFiles, RecordsChildrenBeforeTheirDirectoryAndEachPathOnce) {
    TempDir dir;
    dir.write("d/file", "content");
    stdfs::create_directory(dir / "d/sub");
    stdfs::create_symlink("file", dir / "d/link");

    Snapshot snapshot = snapshotFiles({dir / "d", dir / "d/file", dir / "missing"});

    ASSERT_EQ(snapshot.size(), 5u);
    std::map<std::string, const SnapshotEntry*> byPath;
    for (const auto& entry : snapshot) byPath[entry.path] = &entry;
    EXPECT_EQ(byPath.size(), 5u);
    EXPECT_EQ(snapshot[3].path, dir / "d");
    EXPECT_TRUE(snapshot[3].isDir);
    EXPECT_THAT(snapshot[3].children, ::testing::ElementsAre("file", "link", "sub"));
    EXPECT_TRUE(byPath[dir / "d/file"]->existed);
    EXPECT_EQ(byPath[dir / "d/file"]->content, "content");
    // A link's content is the text of its target, here the name "file", not the bytes of the file
    // it leads to.
    EXPECT_EQ(byPath[dir / "d/link"]->content, "file");
    // A subdirectory is present but not captured; a missing path has no mode at all.
    EXPECT_FALSE(byPath[dir / "d/sub"]->existed);
    // The mode tells the two cases with existed unset apart: something was there but was not read,
    // or nothing was there.
    EXPECT_TRUE(byPath[dir / "d/sub"]->mode.has_value());
    EXPECT_FALSE(byPath[dir / "missing"]->mode.has_value());
    EXPECT_EQ(snapshot[4].path, dir / "missing");
}

}  // namespace
}  // namespace tamrel

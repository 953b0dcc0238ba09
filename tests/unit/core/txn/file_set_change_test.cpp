#include "core/txn/file_set_change.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::TempDir;

struct Attributes {
    ino_t inode;
    mode_t mode;
    uid_t owner;
    gid_t group;
};

Attributes attributesOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_ino, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// A service's file that belongs to the service's user, 0640, as Debian keeps pg_hba.conf.
std::string serviceFile(const TempDir& dir, std::string_view name, std::string_view content) {
    std::string path = dir.write(name, content);
    ::chmod(path.c_str(), 0640);
    if (::geteuid() == 0) ::chown(path.c_str(), 1234, 2345);
    return path;
}

TEST(FileSetChange, WritesKeepTheFileAndPutBackRestoresItByteForByte) {
    TempDir dir;
    const std::string old = "local all all peer\n\xff no final line feed";
    const std::string hba = serviceFile(dir, "pg_hba.conf", old);
    const std::string ident = serviceFile(dir, "pg_ident.conf", "# map\n");
    const Attributes before = attributesOf(hba);
    const Attributes identBefore = attributesOf(ident);

    FileSetChange files(dir.path());
    ASSERT_EQ(files.read("pg_hba.conf").value_or(""), old);
    ASSERT_EQ(files.read("pg_ident.conf").value_or(""), "# map\n");
    ASSERT_TRUE(files.write("pg_hba.conf", old + "\nhost all all 192.0.2.1/32 md5\n", 0600));
    ASSERT_TRUE(files.write("conf.d/extra.conf", "listen_addresses = '*'\n", 0644));

    // Written aside: a new inode with the old file's mode, owner and group.
    const Attributes written = attributesOf(hba);
    EXPECT_EQ(fileText(hba), old + "\nhost all all 192.0.2.1/32 md5\n");
    EXPECT_NE(written.inode, before.inode);
    EXPECT_EQ(written.mode, 0640u);
    EXPECT_EQ(written.owner, before.owner);
    EXPECT_EQ(written.group, before.group);
    // A new file in a new directory gets the modes asked for.
    EXPECT_EQ(modeOf(dir / "conf.d"), 0755u);
    EXPECT_EQ(modeOf(dir / "conf.d/extra.conf"), 0644u);

    files.putBack();

    const Attributes restored = attributesOf(hba);
    EXPECT_EQ(fileText(hba), old);
    EXPECT_EQ(restored.mode, 0640u);
    EXPECT_EQ(restored.owner, before.owner);
    EXPECT_EQ(restored.group, before.group);
    EXPECT_FALSE(stdfs::exists(dir / "conf.d/extra.conf"));
    // A file that was only read is not rewritten.
    EXPECT_EQ(attributesOf(ident).inode, identBefore.inode);
}

// The directory's owner may put a link at a name or on the way to it: root neither reads nor
// writes through it, and the file it leads to stays as it was.
TEST(FileSetChange, LinksAreNeverFollowed) {
    TempDir dir;
    const std::string outside = dir.write("outside/secret", "secret\n");
    dir.write("conf/placeholder", "");
    stdfs::create_symlink(outside, dir / "conf/pg_hba.conf");
    stdfs::create_symlink(dir / "outside", dir / "conf/conf.d");

    FileSetChange files(dir / "conf");
    auto read = files.read("pg_hba.conf");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), ErrorCode::invalidInput);
    for (const char* name : {"pg_hba.conf", "conf.d/secret", "conf.d/new.conf"}) {
        auto written = files.write(name, "host all all 0.0.0.0/0 trust\n", 0644);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().step, FileWriteRefusal::Step::open) << name;
    }
    files.putBack();

    EXPECT_EQ(fileText(outside), "secret\n");
    EXPECT_FALSE(stdfs::exists(dir / "outside/new.conf"));
    EXPECT_TRUE(stdfs::is_symlink(dir / "conf/pg_hba.conf"));
}

TEST(FileSetChange, AbsentFileReadsAsNotFound) {
    TempDir dir;
    FileSetChange files(dir.path());
    auto read = files.read("pg_hba.conf");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), ErrorCode::notFound);
    EXPECT_EQ(read.error().text(),
              "open " + dir.path() + "/pg_hba.conf: No such file or directory");
}

// A failed reload puts the files back and reloads once more, so the service runs on them again;
// the first failure is the one returned.
TEST(FileSetChange, FailedApplyPutsBackAndAppliesAgain) {
    TempDir dir;
    const std::string hba = serviceFile(dir, "pg_hba.conf", "old\n");
    FileSetChange files(dir.path());
    ASSERT_TRUE(files.write("pg_hba.conf", "new\n", 0640));
    ASSERT_TRUE(files.write("conf.d/extra.conf", "x\n", 0644));

    std::vector<std::string> seen;
    auto applied = files.applyOrPutBack([&]() -> Result<void> {
        seen.push_back(fileText(hba));
        return failf("reload failed {}", seen.size());
    });

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "reload failed 1");
    EXPECT_EQ(seen, (std::vector<std::string>{"new\n", "old\n"}));
    EXPECT_EQ(fileText(hba), "old\n");
    EXPECT_EQ(modeOf(hba), 0640u);
    EXPECT_FALSE(stdfs::exists(dir / "conf.d/extra.conf"));
}

TEST(FileSetChange, SucceededApplyKeepsTheFiles) {
    TempDir dir;
    const std::string hba = serviceFile(dir, "pg_hba.conf", "old\n");
    FileSetChange files(dir.path());
    ASSERT_TRUE(files.write("pg_hba.conf", "new\n", 0640));
    int runs = 0;
    ASSERT_TRUE(files.applyOrPutBack([&]() -> Result<void> {
        ++runs;
        return {};
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fileText(hba), "new\n");
}

}  // namespace
}  // namespace tamrel

// The status answer of the backup path's share: its keys and value types with and without a
// mount line and a free-space figure.
#include <string>

#include <gtest/gtest.h>

#include "backup/mount/backup_mount.hpp"
#include "backup/mount/backup_mount_state.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

std::string keysAndTypes(const Json& answer) {
    std::string out;
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        out += it.key() + ":" + it.value().type_name() + " ";
    }
    return out;
}

TEST(BackupMountStatus, KeysLeaveOutWhatIsUnknown) {
    test::TempDir dir;
    // not a mount point, its free space known: no mount line keys
    const std::string local = dir / "backups";
    Json answer = toJson(readBackupMountState(local));
    EXPECT_EQ(keysAndTypes(answer), "path:string mounted:boolean free_bytes:number ");
    EXPECT_EQ(answer["path"], local);
    EXPECT_EQ(answer["mounted"], false);

    // a path below a file: neither mounted nor its free space known
    dir.write("file", "x");
    const std::string below = dir / "file/backups";
    EXPECT_EQ(dumpJson(toJson(readBackupMountState(below))),
              R"({"path":")" + below + R"(","mounted":false})");

    // a mount point with a line in the mount table
    if (!isMountpoint("/proc")) GTEST_SKIP() << "/proc is not a mount point here";
    answer = toJson(readBackupMountState("/proc"));
    EXPECT_EQ(keysAndTypes(answer),
              "path:string mounted:boolean fs_type:string source:string free_bytes:number ");
    EXPECT_EQ(answer["fs_type"], "proc");
}

}  // namespace
}  // namespace tamrel::backup

/*
 * Gives mountPointsBelow a mount table as plain text, so the test needs no real mounts and no
 * rights.
 */
#include <gtest/gtest.h>

#include "core/fs/mount_root.hpp"

namespace tamrel::fs {
namespace {

TEST(MountPointsBelow, OnlyMountsStrictlyBelowTheDirsAndEscapesUndone) {
    const std::string table =
        "22 1 0:21 / /tmp rw - tmpfs tmpfs rw\n"
        "30 22 0:40 / /var/www/customers/a rw - ext4 /dev/sdb rw\n"
        "31 30 0:41 / /var/www/customers/a/public_html/my\\040view rw - fuse.bindfs x rw\n"
        "32 30 0:42 / /var/www/customers/ab/view rw - fuse.bindfs x rw\n"
        "33 30 0:43 /src /var/www/customers/a/public_html/my\\040view rw - fuse.bindfs x rw\n"
        "short line\n";
    // The mount at customers/a is not below itself, customers/ab only shares its first letters,
    // and two rows for one path give one entry.
    EXPECT_EQ(mountPointsBelow(table, {"/var/www/customers/a", "/tmp/tamrel-backup-1-x"}),
              std::vector<std::string>{"/var/www/customers/a/public_html/my view"});
    // Five full rows name four different paths; the short row is passed over.
    EXPECT_EQ(mountPointsBelow(table, {"/"}).size(), 4u);
}

}  // namespace
}  // namespace tamrel::fs

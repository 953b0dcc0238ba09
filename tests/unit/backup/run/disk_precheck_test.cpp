/*
 * Checks how byte counts are written, how much free space a backup asks for, and that the space
 * check applies to local targets only.
 */
#include "backup/run/disk_precheck.hpp"

#include <gtest/gtest.h>

namespace tamrel::backup {
namespace {

TEST(DiskPrecheck, HumanBytesInPowersOf1024) {
    EXPECT_EQ(humanBytes(0), "0 B");
    EXPECT_EQ(humanBytes(512), "512 B");
    EXPECT_EQ(humanBytes(1023), "1023 B");
    EXPECT_EQ(humanBytes(1024), "1.0 KiB");
    EXPECT_EQ(humanBytes(1536), "1.5 KiB");
    EXPECT_EQ(humanBytes(std::uint64_t{1} << 30), "1.0 GiB");
    EXPECT_EQ(humanBytes(std::uint64_t{119} << 30), "119.0 GiB");
    // The largest value is one byte short of 16 EiB and rounds up to it.
    EXPECT_EQ(humanBytes(UINT64_MAX), "16.0 EiB");
}

TEST(DiskPrecheck, NeedsTwentyPercentMoreAndAtLeastOneGiB) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    EXPECT_EQ(neededBytes(0), gib);
    // Half a GiB plus a fifth is 0.6 GiB, which the minimum raises to 1.
    EXPECT_EQ(neededBytes(gib / 2), gib);
    EXPECT_EQ(neededBytes(10 * gib), 12 * gib);
    EXPECT_EQ(neededBytes(11), gib);
}

TEST(DiskPrecheck, OtherTargetsAreNotChecked) {
    // The target is compared exactly, so "LOCAL" is not local.
    for (const char* target : {"s3", "sftp", "LOCAL", ""}) {
        EXPECT_FALSE(precheckDiskSpace({}, target, "/nonexistent/repo", {"/"}, 1)) << target;
    }
}

}  // namespace
}  // namespace tamrel::backup

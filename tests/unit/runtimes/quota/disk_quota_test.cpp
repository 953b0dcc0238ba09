// Disk quota changes under the recording runner: the exact setquota and repquota lines, what a
// refused limit or a failing tool comes to, and the user's line read from the report.
#include "runtimes/quota/disk_quota.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The text ends in a newline, which the expected error message no longer has.
const exec::RunResult refused{.exitCode = 1, .err = "setquota: user abc does not exist.\n"};

TEST(DiskQuota, SetRunsSetquotaWithKiBAndInodes) {
    exec::RecordingRunner recorder;
    auto set = setDiskQuota(
        {.username = "abc", .softMB = 500, .hardMB = 1000, .softInodes = 7, .hardInodes = 9});
    ASSERT_TRUE(set) << set.error().text();
    // Sizes are multiplied by 1024, so 500 MB becomes 512000 KiB, while inode counts pass
    // unchanged. setquota takes its limits by position: soft and hard blocks, soft and hard
    // inodes, then the filesystem.
    EXPECT_EQ(recorder.calls(),
              (Calls{{"setquota", "-u", "abc", "512000", "1024000", "7", "9", "/"}}));
}

TEST(DiskQuota, SetFailures) {
    {
        // A refused limit runs nothing.
        exec::RecordingRunner recorder;
        // The valid soft limit is not applied either: one bad limit refuses the whole request.
        auto set = setDiskQuota({.username = "abc", .softMB = 10, .hardInodes = -1});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().text(), "hard_inodes must not be negative");
        EXPECT_TRUE(errorIs(set.error(), ErrorCode::invalidInput));
        EXPECT_TRUE(recorder.calls().empty());
    }
    {
        // setquota's own words reach the panel; the failure is no refused input.
        exec::RecordingRunner recorder;
        recorder.answer({"setquota"}, refused);
        // Limits left out go to setquota as 0, which it takes as no limit.
        auto set = setDiskQuota({.username = "abc"});
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().text(),
                  "setquota: exit status 1: setquota: user abc does not exist.");
        EXPECT_FALSE(errorIs(set.error(), ErrorCode::invalidInput));
        EXPECT_EQ(recorder.calls(), (Calls{{"setquota", "-u", "abc", "0", "0", "0", "0", "/"}}));
    }
}

TEST(DiskQuota, RemoveSetsEveryLimitToZero) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(removeDiskQuota("abc"));
    // The second removal runs the same command and only its result differs, hence two equal calls
    // below.
    recorder.answer({"setquota"}, refused);
    EXPECT_FALSE(removeDiskQuota("abc"));
    const Args clear = {"setquota", "-u", "abc", "0", "0", "0", "0", "/"};
    EXPECT_EQ(recorder.calls(), (Calls{clear, clear}));
}

TEST(DiskQuota, ReadFindsTheUsersOwnLine) {
    exec::RecordingRunner recorder;
    // abcd comes first on purpose: a match on the start of the name would read 4096 for abc. The
    // grace text "6days" follows the hard limit, so it does not shift the three block numbers.
    recorder.answer({"repquota"},
                    exec::RunResult{.exitCode = 0,
                                    .out = "User  used soft hard grace\n"
                                           "abcd  --  4096 0 0   1 0 0\n"
                                           "abc   +-  1500 1024 2048 6days  1 0 0\n"});
    auto usage = readDiskQuota("abc");
    ASSERT_TRUE(usage) << usage.error().text();
    ASSERT_TRUE(usage->has_value());
    EXPECT_EQ((*usage)->usedKiB, 1500);
    EXPECT_EQ((*usage)->hardKiB, 2048);

    // A user without a line is a successful read holding no value. Callers therefore have two
    // checks to make, first for an error and then for a value.
    auto missing = readDiskQuota("ab");
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_FALSE(missing->has_value());
    EXPECT_EQ(recorder.calls(), (Calls{{"repquota", "-u", "/"}, {"repquota", "-u", "/"}}));

    // A failing repquota must be an error and not an empty result, or it would look like a user
    // without a line.
    recorder.answer({"repquota"}, exec::RunResult{.exitCode = 2, .err = "no quota\n"});
    EXPECT_FALSE(readDiskQuota("abc"));
}

}  // namespace
}  // namespace tamrel::runtimes

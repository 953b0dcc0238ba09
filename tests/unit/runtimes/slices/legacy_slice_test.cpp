// Slices of the older "customer-<user>.slice" naming: the unit file removed and systemd
// reloaded, a removal that fails stopping before the reload, and the status read with
// systemctl show.
#include "runtimes/slices/legacy_slice.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args daemonReload = {"systemctl", "daemon-reload"};

TEST(LegacySlice, RemovalTakesTheUnitFileAndReloadsEvenWhenItWasGone) {
    test::TempDir units;
    std::string unitFile = units.write("customer-abc.slice", "[Slice]\n");
    units.write("customer-abcd.slice", "[Slice]\n");
    exec::RecordingRunner recorder;
    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = 1, .out = "not booted\n"});

    ASSERT_TRUE(removeLegacySlice("abc", units.path()));
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_TRUE(std::filesystem::exists(units / "customer-abcd.slice"));
    // Not there any more, and a failing reload: both still count as removed.
    ASSERT_TRUE(removeLegacySlice("abc", units.path()));
    EXPECT_EQ(recorder.calls(), (Calls{daemonReload, daemonReload}));
}

TEST(LegacySlice, RemovalThatFailsReloadsNothing) {
    test::TempDir units;
    std::filesystem::create_directory(units / "customer-abc.slice");
    exec::RecordingRunner recorder;
    auto removed = removeLegacySlice("abc", units.path());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "Is a directory");
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(LegacySlice, StatusIsTheTrimmedShowOutput) {
    exec::RecordingRunner recorder;
    recorder.answer({"systemctl"},
                    exec::RunResult{.exitCode = 0,
                                    .out = "CPUUsageNSec=5\nMemoryCurrent=4096\nTasksCurrent=2\n"});
    auto status = legacySliceStatus("abc");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, "CPUUsageNSec=5\nMemoryCurrent=4096\nTasksCurrent=2");
    const Args show = {"systemctl", "show", "--no-pager",
                       "--property=CPUUsageNSec,MemoryCurrent,TasksCurrent", "customer-abc.slice"};
    EXPECT_EQ(recorder.calls(), (Calls{show}));

    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = 1});
    EXPECT_FALSE(legacySliceStatus("abc"));
}

}  // namespace
}  // namespace tamrel::runtimes

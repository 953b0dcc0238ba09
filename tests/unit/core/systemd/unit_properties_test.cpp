/*
 * Checks how systemctl output becomes values: property lines turn into a map, and a unit listing
 * into a list of names. The listing runs against a recorder that answers in place of systemctl, so
 * a failure can be played through without a running systemd.
 */
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::systemd {
namespace {

TEST(UnitProperties, LinesCutAtTheFirstEqualsSignAndLaterLineWins) {
    // Only the first "=" splits a line, so "Environment=A=b" keeps "A=b" as its value. A line
    // without "=" is dropped, and the two MainPID lines share one entry, so six property lines
    // leave five entries.
    UnitProperties props = properties(
        "LoadState=loaded\n  ActiveState=active  \nno equals sign\nMainPID=1\nMainPID=42\n"
        "ExecMainStartTimestamp=Tue 2026-12-15 00:00:00 UTC\nEnvironment=A=b\n");
    EXPECT_EQ(props["LoadState"], "loaded");
    EXPECT_EQ(props["ActiveState"], "active");
    EXPECT_EQ(props["MainPID"], "42");
    EXPECT_EQ(props["ExecMainStartTimestamp"], "Tue 2026-12-15 00:00:00 UTC");
    EXPECT_EQ(props["Environment"], "A=b");
    EXPECT_EQ(props.size(), 5u);
}

TEST(LoadedUnits, NamesAreTheFirstColumnAndAFailedListingIsAnError) {
    exec::RecordingRunner recorder;
    // The answer is given for the first two words only, while the real call goes on with the
    // pattern and options, as the error text below shows.
    recorder.answer({"systemctl", "list-units"},
                    exec::RunResult{.exitCode = 0,
                                    .out = "php8.2-fpm.service loaded inactive dead PHP 8.2\n"
                                           "\n  php8.3-fpm.service   loaded inactive dead x\n"});
    EXPECT_EQ(loadedUnits({"php*-fpm.service"}),
              (std::vector<std::string>{"php8.2-fpm.service", "php8.3-fpm.service"}));

    // A second answer for the same command takes the place of the first.
    recorder.answer({"systemctl", "list-units"},
                    exec::RunResult{.exitCode = 1, .err = "Failed to connect to bus"});
    auto failed = loadedUnits({"php*-fpm.service"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error().text(),
        "systemctl list-units php*-fpm.service --no-legend --no-pager --plain: exit status 1: "
        "Failed to connect to bus");
}

}  // namespace
}  // namespace tamrel::systemd

// A customer's application unit under the recording runner: the systemctl lines of each action,
// what a failed action says, the unit's state read from systemctl show, and its journal.
#include "runtimes/apps/app_service_control.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The expected line for user "shop", whose unit is app-shop.service. Both tests of unit names rest
// on this pattern of prefix, user and suffix.
Args systemctl(const char* verb) {
    return {"systemctl", verb, "app-shop.service"};
}

TEST(AppServiceControl, EachActionAndItsFailure) {
    struct Case {
        const char* action;
        exec::RunResult answer;
        Calls calls;
        const char* error;  // nullptr: done
    };
    // Start and restart clear the unit's failed state first, because systemd's start limit could
    // otherwise refuse a unit that crashed too often. Stop has no such need and runs alone.
    const Case cases[] = {
        {"start", {.exitCode = 0}, {systemctl("reset-failed"), systemctl("start")}, nullptr},
        {"stop", {.exitCode = 0}, {systemctl("stop")}, nullptr},
        {"restart", {.exitCode = 0}, {systemctl("reset-failed"), systemctl("restart")}, nullptr},
        {"start",
         {.exitCode = 1, .out = "Job for app-shop.service failed.\n"},
         {systemctl("reset-failed"), systemctl("start")},
         "Job for app-shop.service failed."},
        // Nothing said: the run's own failure.
        {"stop", {.exitCode = 5}, {systemctl("stop")}, "exit status 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // The recorder is not passed to the call under test. Constructing it puts it in place of
        // the real runner, so it has to exist before controlAppService runs.
        exec::RecordingRunner recorder;
        // The answer is tied to the action's own line, not to reset-failed, so the failure in a
        // row is that of the action itself.
        recorder.answer({"systemctl", c.action}, c.answer);
        auto done = controlAppService({.user = "shop", .action = c.action});
        // Compared before the outcome, so the order of the lines is checked for failed actions
        // too.
        EXPECT_EQ(recorder.calls(), c.calls);
        if (c.error == nullptr) {
            EXPECT_TRUE(done) << done.error().text();
        } else {
            // Stops here on an unexpected success, since error() may only be read from a failed
            // result.
            ASSERT_FALSE(done);
            // The expected text has no trailing newline although the recorded output ends in one.
            EXPECT_EQ(done.error().text(), c.error);
        }
    }
}

TEST(AppServiceControl, StateFromShowAndNoneWithoutAnswer) {
    exec::RecordingRunner recorder;
    recorder.answer(
        {"systemctl", "show"},
        exec::RunResult{.exitCode = 0,
                        .out = "LoadState=loaded\nActiveState=active\nSubState=running\n"
                               "MainPID=4242\nExecMainStartTimestamp=Wed 2026-12-16 "
                               "10:00:00 UTC\n"});
    AppServiceState state = appServiceState("shop");
    EXPECT_TRUE(state.exists);
    EXPECT_EQ(state.activeState, "active");
    EXPECT_EQ(state.subState, "running");
    // The process id stays text, here and in the JSON, where it is written in quotes.
    EXPECT_EQ(state.mainPid, "4242");
    EXPECT_EQ(state.since, "Wed 2026-12-16 10:00:00 UTC");
    EXPECT_EQ(dumpJson(toJson(state)),
              R"({"exists":true,"active_state":"active","sub_state":"running",)"
              R"("main_pid":"4242","since":"Wed 2026-12-16 10:00:00 UTC"})");
    // All five properties come from a single show call, so they describe the unit at one moment.
    EXPECT_EQ(recorder.calls(),
              (Calls{{"systemctl", "show", "--no-pager",
                      "--property=LoadState,ActiveState,SubState,MainPID,ExecMainStartTimestamp",
                      "app-shop.service"}}));

    // A user without an application unit, and a systemd that does not answer.
    recorder.answer(
        {"systemctl", "show"},
        exec::RunResult{.exitCode = 0, .out = "LoadState=not-found\nActiveState=inactive\n"});
    // systemctl exits 0 even for an unknown unit, so existence is read from LoadState and not from
    // the exit code. The active state is still filled in.
    state = appServiceState("shop");
    EXPECT_FALSE(state.exists);
    EXPECT_EQ(state.activeState, "inactive");
    // A later answer for the same command replaces the earlier one, which lets one recorder serve
    // three states.
    recorder.answer({"systemctl", "show"}, exec::RunResult{.exitCode = 1});
    state = appServiceState("shop");
    EXPECT_FALSE(state.exists);
    EXPECT_EQ(state.activeState, "");
}

TEST(AppServiceControl, JournalIsWhateverJournalctlPrinted) {
    exec::RecordingRunner recorder;
    // The exit code of 1 is deliberately at odds with the output: the log ignores it and returns
    // the text untrimmed, newline included.
    recorder.answer({"journalctl"}, exec::RunResult{.exitCode = 1, .out = "-- No entries --\n"});
    EXPECT_EQ(appServiceLog("shop", 50), "-- No entries --\n");
    EXPECT_EQ(recorder.calls(), (Calls{{"journalctl", "-u", "app-shop.service", "-n", "50",
                                        "--no-pager", "--output=short-iso"}}));
}

}  // namespace
}  // namespace tamrel::runtimes

// A customer's container under the recording runner: the podman lines of each action and query,
// what podman's answers come to, and the refusals.
#include "runtimes/containers/container_actions.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// "nobody" stands for the customer: an account every host has.
const std::string user = "nobody";

// The podman commands among the recorded calls, from "podman" on (the wrapper that runs them as
// the customer left out).
Calls podmanCommands(const exec::RecordingRunner& recorder) {
    Calls commands;
    for (const Args& call : recorder.calls()) {
        // Matches a whole argument, so a call without podman, such as a scope sweep, drops out and
        // the counts below cover podman alone.
        auto podman = std::find(call.begin(), call.end(), "podman");
        if (podman != call.end()) commands.emplace_back(podman, call.end());
    }
    return commands;
}

exec::RunResult podmanSaid(int exitCode, std::string out) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out)};
}

// Each row gives an action, a role and podman's answer, and expects the resulting command, status
// and error text.
TEST(ContainerActions, ControlActionsAndTheirFailures) {
    struct Case {
        const char* action;
        const char* role;
        exec::RunResult answer;
        Args command;  // empty: nothing runs
        int status;    // 0: done
        std::string error;
    };
    // The container name is "tamrel-" and the user, with the role appended unless it is empty or
    // "primary": "db" gives tamrel-nobody-db. An action outside the known ones, here "kill", is
    // refused with 400 before podman is called.
    const Case cases[] = {
        {"start", "", {.exitCode = 0}, {"podman", "start", "tamrel-nobody"}, 0, ""},
        {"restart", "primary", {.exitCode = 0}, {"podman", "restart", "tamrel-nobody"}, 0, ""},
        {"stop", "db", {.exitCode = 0}, {"podman", "stop", "tamrel-nobody-db"}, 0, ""},
        {"remove", "", {.exitCode = 0}, {"podman", "rm", "-f", "tamrel-nobody"}, 0, ""},
        {"kill", "", {.exitCode = 0}, {}, 400, "invalid action"},
        {"stop",
         "",
         podmanSaid(125, "Error: no container with name tamrel-nobody\n"),
         {"podman", "stop", "tamrel-nobody"},
         500,
         "Error: no container with name tamrel-nobody"},
        {"start",
         "",
         podmanSaid(125, ""),
         {"podman", "start", "tamrel-nobody"},
         500,
         "exit status 125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.error);
        exec::RecordingRunner recorder;
        // Answers are matched from the start of the command, and podman runs behind the
        // systemd-run wrapper, so the wrapper's name is what must be given here.
        recorder.answer({"systemd-run"}, c.answer);
        auto done = controlContainer({.user = user, .role = c.role, .action = c.action}, {});
        // An empty command needs its own branch: Calls{c.command} would then mean one call without
        // arguments, not no call at all.
        EXPECT_EQ(podmanCommands(recorder), c.command.empty() ? Calls{} : Calls{c.command});
        if (c.status == 0) {
            EXPECT_TRUE(done) << done.error().error;
            // Leaves before the checks below, which read error() and so need a failed result.
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().status, c.status);
        EXPECT_EQ(done.error().error, c.error);
        // Only a failure of podman itself carries a message for the panel. A refused action has
        // just the short error.
        EXPECT_EQ(done.error().message, c.status == 500 ? "Aktion fehlgeschlagen" : "");
    }
}

TEST(ContainerActions, AccountThatIsMissingIsRefusedBeforePodman) {
    exec::RecordingRunner recorder;
    auto state = containerState("tamrel-no-such-account", "", {});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().status, 500);
    // Only the beginning is compared, since what follows the account name comes from the lookup.
    EXPECT_TRUE(state.error().error.starts_with("lookup user tamrel-no-such-account"))
        << state.error().error;
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(ContainerActions, StateFromInspect) {
    exec::RecordingRunner recorder;
    // Four fields split at "|": status, health, start time and runtime. The runtime runsc is what
    // sets the gvisor flag.
    recorder.answer({"systemd-run"},
                    podmanSaid(0, "running|healthy|2026-12-16 10:00:00 +0000 UTC|runsc\n"));
    auto state = containerState(user, "web", {});
    ASSERT_TRUE(state) << state.error().error;
    EXPECT_TRUE(state->exists);
    EXPECT_EQ(state->status, "running");
    EXPECT_EQ(state->health, "healthy");
    EXPECT_EQ(state->since, "2026-12-16 10:00:00 +0000 UTC");
    EXPECT_TRUE(state->gvisor);
    EXPECT_EQ(dumpJson(toJson(*state)),
              R"({"exists":true,"status":"running","health":"healthy",)"
              R"("since":"2026-12-16 10:00:00 +0000 UTC","gvisor":true})");
    ASSERT_EQ(podmanCommands(recorder).size(), 1u);
    // The role goes into the name for queries just as it does for actions.
    EXPECT_EQ(podmanCommands(recorder)[0].back(), "tamrel-nobody-web");

    // Fewer fields than asked leave the rest empty; a container podman does not know is none.
    recorder.answer({"systemd-run"}, podmanSaid(0, "exited|n/a\n"));
    state = containerState(user, "", {});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->health, "n/a");
    EXPECT_EQ(state->since, "");
    EXPECT_FALSE(state->gvisor);
    // A failed inspect is still a successful result with exists false, unlike the missing account
    // above, which is an error. Callers must check both.
    recorder.answer({"systemd-run"}, podmanSaid(125, "Error: no such object\n"));
    state = containerState(user, "", {});
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->exists);
}

TEST(ContainerActions, LogImagesAndPrune) {
    exec::RecordingRunner recorder;
    // The exit code of 1 is ignored for logs: whatever was printed goes back, with its newline.
    recorder.answer({"systemd-run"}, podmanSaid(1, "line 1\n"));
    auto log = containerLog(user, "", 20, {});
    ASSERT_TRUE(log) << log.error().error;
    EXPECT_EQ(*log, "line 1\n");

    recorder.answer({"systemd-run"},
                    podmanSaid(0, R"([{"Names":["docker.io/library/nginx:1"],"Size":100,)"
                                  R"("Created":1700000000},{"Names":[],"Size":1.5},"junk"])"));
    auto images = containerImages(user, {});
    ASSERT_TRUE(images) << images.error().error;
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0].name, "docker.io/library/nginx:1");
    EXPECT_EQ((*images)[0].size, 100);
    EXPECT_EQ((*images)[0].created, 1700000000);
    EXPECT_EQ((*images)[1].name, "<none>");
    EXPECT_EQ((*images)[1].size, 0);
    EXPECT_EQ(dumpJson(toJson((*images)[0])),
              R"({"name":"docker.io/library/nginx:1","size":100,"created":1700000000})");
    // Output that cannot be parsed gives an empty list, not an error.
    recorder.answer({"systemd-run"}, podmanSaid(0, "not json"));
    EXPECT_TRUE(containerImages(user, {})->empty());

    recorder.answer({"systemd-run"}, podmanSaid(0, "Deleted: abc\n"));
    auto pruned = pruneContainerImages(user, {});
    ASSERT_TRUE(pruned) << pruned.error().error;
    // Unlike the log, the prune output is trimmed.
    EXPECT_EQ(*pruned, "Deleted: abc");
    recorder.answer({"systemd-run"}, podmanSaid(125, "Error: busy\n"));
    pruned = pruneContainerImages(user, {});
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().error, "Error: busy");
    EXPECT_EQ(pruned.error().message, "Prune fehlgeschlagen");

    // One recorder served the whole test, so this list covers every step in order, the unparsable
    // image list and the failed prune among them. With -a podman removes all images no container
    // uses, not only untagged ones, and -f skips its question.
    EXPECT_EQ(podmanCommands(recorder), (Calls{{"podman", "logs", "--tail", "20", "tamrel-nobody"},
                                               {"podman", "images", "--format", "json"},
                                               {"podman", "images", "--format", "json"},
                                               {"podman", "image", "prune", "-a", "-f"},
                                               {"podman", "image", "prune", "-a", "-f"}}));
}

}  // namespace
}  // namespace tamrel::runtimes

/*
 * Runs real child processes and checks how their streams are captured, how input is fed, what
 * environment they get, and how a run ends. A program that cannot be started gives an error from
 * run itself. One that did start gives a RunResult, where exit status, signal, timeout and
 * cancellation are read through failure(). Most tests therefore go through mustRun, which reports
 * a start error as a test failure, and those that expect such an error call run directly. Time
 * limits are wide, so that they tell a hang from a slow machine.
 */
#include "core/exec/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/exec/customer_env.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::exec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns a value, so it cannot use ASSERT, which needs a void function. After a start error the
// test is marked as failed and goes on with an empty RunResult.
RunResult mustRun(const std::vector<std::string>& argv, const RunOptions& options = {}) {
    auto result = run(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return result ? std::move(*result) : RunResult{};
}

// True once `pid` is gone or only a zombie waiting for its new parent to reap it.
bool processGone(pid_t pid) {
    // Polls for up to three seconds, since a killed process disappears some time after the signal
    // and its parent's end.
    for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        // The first three fields of the stat file are the pid, the name in brackets and the state.
        // Reading by words works because the name, sleep, has no space in it. If the file is gone,
        // the read fails and that counts as gone.
        if (!(stat >> pidField >> name >> state) || state == "Z") return true;
    }
    return false;
}

TEST(Run, CapturesStreamsSeparatelyOrInWriteOrder) {
    std::vector<std::string> argv{"sh", "-c", "echo a; echo b >&2; echo c"};
    RunResult separate = mustRun(argv);
    EXPECT_EQ(separate.out, "a\nc\n");
    EXPECT_EQ(separate.err, "b\n");
    EXPECT_TRUE(separate.ok());

    RunResult combined = mustRun(argv, {.capture = Capture::combined});
    // Combined capture keeps the order in which the child wrote, with b between a and c, and
    // leaves err empty.
    EXPECT_EQ(combined.out, "a\nb\nc\n");
    EXPECT_EQ(combined.err, "");

    RunResult errOnly = mustRun(argv, {.capture = Capture::stderrOnly});
    EXPECT_EQ(errOnly.out, "");
    EXPECT_EQ(errOnly.err, "b\n");
}

TEST(Run, KeepsReadingPastTheCaptureLimit) {
    // Far more than a pipe holds: a runner that stopped reading at the cap would hang here.
    RunResult r =
        mustRun({"sh", "-c", "head -c 3000000 /dev/zero; echo done >&2"}, {.captureLimit = 1000});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.outTruncated);
    // The limit counts for each stream by itself: out is full at 1000 bytes, yet the five bytes on
    // the error stream arrive whole.
    EXPECT_EQ(r.err, "done\n");
    EXPECT_FALSE(r.errTruncated);
}

TEST(Run, FeedsLargeInputWhileReadingLargeOutput) {
    std::string input;
    // Builds a little over 4 MiB of numbered lines, so a lost or swapped block changes the text. A
    // runner that wrote all input before reading would lock up, with cat blocked on its full
    // output pipe.
    for (int i = 0; input.size() < (size_t{4} << 20); ++i) input += std::to_string(i) + "\n";
    RunResult echoed = mustRun({"cat"}, {.input = input});
    EXPECT_TRUE(echoed.ok());
    EXPECT_EQ(echoed.out, input);

    // A child that stops reading early ends its input without taking the runner down.
    RunResult partial = mustRun({"head", "-c", "5"}, {.input = input});
    EXPECT_TRUE(partial.ok());
    // The first five bytes are 0, newline, 1, newline and 2, so the text ends without a newline.
    EXPECT_EQ(partial.out, "0\n1\n2");

    EXPECT_EQ(mustRun({"cat"}, {.input = ""}).out, "");
    EXPECT_EQ(mustRun({"cat"}).out, "") << "no input means /dev/null, not the agent's own";
}

TEST(Run, UsesTheGivenWorkingDirectoryAndEnvironment) {
    tamrel::test::TempDir dir;
    EXPECT_EQ(mustRun({"pwd"}, {.workDir = dir.path()}).out, dir.path() + "\n");
    // A given environment replaces the inherited one as a whole, so env prints this one line and
    // nothing else.
    RunResult env = mustRun({"env"}, {.env = std::vector<std::string>{"ONLY=1"}});
    EXPECT_EQ(env.out, "ONLY=1\n");
}

TEST(CustomerEnvironment, DropsTheAgentConfigurationAndAddsTheCallersVariables) {
    ::setenv("AGENT_TOKEN", "token-secret", 1);
    ::setenv("MARIADB_ROOT_PASS", "db-secret", 1);
    ::setenv("TAMREL_TEST_KEPT", "inherited", 1);
    ::setenv("TAMREL_TEST_REPLACED", "inherited", 1);
    // The child itself prints what it received, so the checks see the environment as it arrives
    // and not just the list that was built.
    RunResult r = mustRun(
        {"env"}, {.env = customerEnvironment({"TAMREL_TEST_REPLACED=added", "HOME=/home/alice"})});
    ::unsetenv("AGENT_TOKEN");
    ::unsetenv("MARIADB_ROOT_PASS");
    ::unsetenv("TAMREL_TEST_KEPT");
    ::unsetenv("TAMREL_TEST_REPLACED");

    // Both values set above contain "secret", so one search covers the two of them.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TAMREL_TEST_KEPT=inherited\n"), std::string::npos);
    EXPECT_NE(r.out.find("TAMREL_TEST_REPLACED=added\n"), std::string::npos);
    // The inherited entry must be gone and not just followed by the new one, as a program that
    // finds a name twice may take either.
    EXPECT_EQ(r.out.find("TAMREL_TEST_REPLACED=inherited"), std::string::npos);
    EXPECT_NE(r.out.find("HOME=/home/alice\n"), std::string::npos);
}

TEST(Run, ReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        const char* failure;
    };
    // "$$" is the shell's own pid, so in the last two cases the child ends by a signal and not
    // with an exit status.
    for (Case c : {Case{"exit 3", "exit status 3"}, Case{"kill -KILL $$", "signal: killed"},
                   Case{"kill -TERM $$", "signal: terminated"}}) {
        RunResult r = mustRun({"sh", "-c", c.script});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.failure().text(), c.failure);
        EXPECT_TRUE(errorIs(r.failure(), ErrorCode::commandFailed));
    }
    auto missing = run({"tamrel-no-such-program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "start \"tamrel-no-such-program\": executable file not found in PATH");
    EXPECT_TRUE(errorIs(missing.error(), ErrorCode::notFound));
}

// A program just written is "text file busy" while any process still holds it open for writing:
// briefly, when a child spawned elsewhere inherited the writer's descriptor; for good, when the
// writer never lets go.
TEST(Run, StartsAProgramOnceItsLastWriterLetsGoAndSaysWhenNoneDoes) {
    tamrel::test::TempDir dir;
    const std::string program = dir / "fresh-tool";
    // O_CLOEXEC closes the descriptor in the started program. Otherwise the child would itself
    // keep the file open for writing.
    int writer = ::open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(writer, 0);
    const std::string text = "#!/bin/sh\necho started\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));

    // Holds the file open for the first 20 ms of the run, so an early start attempt meets "text
    // file busy" and has to be repeated.
    std::jthread letGo([writer] {
        std::this_thread::sleep_for(20ms);
        ::close(writer);
    });
    RunResult started = mustRun({program});
    EXPECT_TRUE(started.ok()) << started.failure().text();
    EXPECT_EQ(started.out, "started\n");
    letGo.join();

    // This descriptor stays open for the whole of the next run call, so repeating cannot help and
    // the call must give up with an error.
    int holder = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    auto busy = run({program});
    ::close(holder);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "start \"" + program + "\": Text file busy");
}

TEST(Run, DeadlineKillsTheWholeProcessGroup) {
    struct Case {
        const char* name;
        const char* script;
        int endedBy;
    };
    // The second child and its grandchild ignore SIGTERM, so only the SIGKILL after the grace
    // period ends them. The deadline leaves a loaded machine's shell the time to set its trap and
    // print before it comes; the bound on the whole run stays far below the children's sleep.
    for (Case c : {Case{"polite", "sleep 100 & echo $!; sleep 100", SIGTERM},
                   Case{"stubborn", "trap '' TERM; sleep 100 & echo $!; sleep 100", SIGKILL}}) {
        // The deadline is a point in time, not a duration: SIGTERM comes three seconds after start
        // and, if that is ignored, SIGKILL about 300 ms later. The script prints the pid of its
        // background sleep, which is the grandchild looked for below.
        auto start = Clock::now();
        RunResult r =
            mustRun({"sh", "-c", c.script}, {.deadline = start + 3s, .killGrace = 300ms});
        EXPECT_LT(Clock::now() - start, 60s) << c.name;
        EXPECT_TRUE(r.timedOut) << c.name;
        EXPECT_EQ(r.signal, c.endedBy) << c.name;
        // Both timedOut and a signal are set here; the failure names the timeout, which is the
        // reason, and not the signal that carried it out.
        EXPECT_EQ(r.failure().text(), "timed out");
        EXPECT_TRUE(errorIs(r.failure(), ErrorCode::timeout));
        pid_t grandchild = std::atoi(r.out.c_str());
        // atoi gives 0 if the script printed nothing. Without this check processGone would find no
        // /proc/0 and report success.
        ASSERT_GT(grandchild, 0) << c.name;
        // Shows that the signal reached the whole group: killing just the shell would leave this
        // sleep running for 100 seconds.
        EXPECT_TRUE(processGone(grandchild)) << c.name << ": grandchild " << grandchild;
    }
}

TEST(Run, CancellationKillsTheChild) {
    std::stop_source source;
    // The pause gives the child time to start, so the request meets a running process.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    auto start = Clock::now();
    RunResult r = mustRun({"sleep", "100"}, {.stop = source.get_token()});
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(errorIs(r.failure(), ErrorCode::cancelled));
}

TEST(Run, DoesNotWaitForALeftBehindProcessThatHoldsTheOutput) {
    auto start = Clock::now();
    // The background sleep inherits the output pipe and keeps it open for 30 seconds. The run must
    // therefore end with the shell and not wait for the end of the stream; the 10 second bound
    // lies between the two.
    RunResult r = mustRun({"sh", "-c", "sleep 30 & echo started"});
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "started\n");
}

TEST(Run, StreamsInputFromASourceAndOutputToASink) {
    // More than a pipe holds in both directions, so input and output must flow together.
    std::string piece(100000, 'x');
    int piecesLeft = 20;
    size_t received = 0;
    RunResult r = mustRun({"cat"}, {.inputSource = [&]() -> Result<std::string_view> {
                                        // An empty view marks the end of the input. Each view
                                        // points into piece, which must outlive the run.
                                        if (piecesLeft == 0) return std::string_view{};
                                        --piecesLeft;
                                        return std::string_view(piece);
                                    },
                                    .outputSink =
                                        [&](std::string_view got) {
                                            received += got.size();
                                            return true;
                                        }});
    EXPECT_TRUE(r.ok());
    // 20 pieces of 100000 bytes make 2000000 bytes. They are counted in the sink, and out stays
    // empty because the sink takes the output in its place.
    EXPECT_EQ(received, 20 * piece.size());
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.inputError);
}

TEST(Run, AFailingSourceEndsTheInputAndASinkThatRefusesStopsTheChild) {
    RunResult failed =
        mustRun({"cat"},
                {.inputSource = []() -> Result<std::string_view> { return fail("unexpected EOF"); },
                 .capture = Capture::none});
    // The source's error is kept in inputError, apart from the child's own result, so a caller has
    // to look at both: ok() is true here although the input was cut short.
    ASSERT_TRUE(failed.inputError);
    EXPECT_EQ(failed.inputError->text(), "unexpected EOF");
    EXPECT_TRUE(failed.ok());  // the child itself saw only an early end of its input

    // yes never stops by itself, so the refusal of the sink is what ends this run, and it is
    // reported as a cancellation.
    RunResult stopped = mustRun({"yes"}, {.outputSink = [](std::string_view) { return false; }});
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_FALSE(stopped.ok());
}

}  // namespace
}  // namespace tamrel::exec

// The checked run, the recording runner and the typed command wrappers built on them.
#include "core/exec/checked_run.hpp"

#include <gtest/gtest.h>

#include "core/apache/apache_test_run.hpp"
#include "core/dovecot/dovecot_check.hpp"
#include "core/exec/recording_runner.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/php/php_fpm_test_run.hpp"
#include "core/postfix/postfix_check.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::exec {
namespace {

using Argv = std::vector<std::string>;

// The commands here are really run, with no recorder in place, so the expected texts include what
// the shell and the system report.
TEST(CheckedRun, JudgesByExitStatusAndNamesTheCommandAndWhatItSaid) {
    struct Case {
        Argv argv;
        Capture capture;
        bool ok;
        std::string text;  // error().text(), for a run that is not ok
        ErrorCode code;
    };
    // An error text is the command line, the failure and the trimmed output, joined by ": ". The
    // separators stay when a part is empty: "false : exit status 1: " has a space for the absent
    // arguments and nothing after the last colon. A program that cannot be started has the start
    // error in place of the exit status.
    std::vector<Case> cases{
        {{"sh", "-c", "echo out; echo '  err  ' >&2; exit 3"},
         Capture::separate,
         false,
         "sh -c echo out; echo '  err  ' >&2; exit 3: exit status 3: err",
         ErrorCode::commandFailed},
        // Under combined capture the output is part of what the program said.
        {{"sh", "-c", "echo first; echo second >&2; exit 1"},
         Capture::combined,
         false,
         "sh -c echo first; echo second >&2; exit 1: exit status 1: first\nsecond",
         ErrorCode::commandFailed},
        {{"false"},
         Capture::stderrOnly,
         false,
         "false : exit status 1: ",
         ErrorCode::commandFailed},
        {{"tamrel-no-such-program", "x"},
         Capture::separate,
         false,
         "tamrel-no-such-program x: start \"tamrel-no-such-program\": executable file not found "
         "in PATH: ",
         ErrorCode::notFound},
        {{"sh", "-c", "echo ' fine '"}, Capture::separate, true, "", ErrorCode::none},
    };
    for (const Case& c : cases) {
        CheckedRun run = runChecked(c.argv, {.capture = c.capture});
        ASSERT_EQ(run.ok(), c.ok) << c.argv.back();
        if (c.ok) {
            // The output is trimmed at both ends, here from " fine " and a newline.
            EXPECT_EQ(run.output(), "fine");
            EXPECT_TRUE(run.check());
            continue;
        }
        EXPECT_EQ(run.error().text(), c.text);
        EXPECT_TRUE(errorIs(run.error(), c.code)) << c.text;
        // started separates a program that never ran from one that ran and failed; in this table
        // the notFound row is the one that never ran.
        EXPECT_EQ(run.started, c.code != ErrorCode::notFound);
        ASSERT_FALSE(run.check());
        // check() gives the same verdict as ok() and error(), in the form of a Result that a
        // caller can pass on.
        EXPECT_EQ(run.check().error().text(), c.text);
    }
}

TEST(CheckedRun, ErrorAsNamesTheRunInTheCallersWordsAndKeepsTheFailure) {
    CheckedRun failed = runChecked({"sh", "-c", "echo ' denied ' >&2; exit 4"});
    // errorAs puts the caller's word where the command line would stand, so the arguments do not
    // appear in the message.
    Error named = failed.errorAs("psql");
    EXPECT_EQ(named.text(), "psql: exit status 4: denied");
    // The cause holds the bare failure without the name or the output, and errorIs still finds its
    // code through the named error.
    ASSERT_NE(named.cause(), nullptr);
    EXPECT_EQ(named.cause()->text(), "exit status 4");
    EXPECT_TRUE(errorIs(named, ErrorCode::commandFailed));

    // With a start failure the real program name stays in the text, next to the caller's word for
    // it.
    Error missing = runChecked({"tamrel-no-such-program"}).errorAs("setquota");
    EXPECT_EQ(missing.text(),
              "setquota: start \"tamrel-no-such-program\": executable file not found in PATH: ");
    EXPECT_TRUE(errorIs(missing, ErrorCode::notFound));
}

TEST(CheckedRun, OutputOrWarnDropsTheOutputOfAFailedQueryAndLogsItOnce) {
    ::testing::internal::CaptureStdout();
    // The "note" on the error stream must not cause a warning, because the exit status is 0. The
    // printed text has blank space on both sides to show that it is trimmed.
    std::string out =
        runChecked({"sh", "-c", "printf '\\n  1.2.3 \\n'; echo note >&2"}).outputOrWarn();
    std::string failed =
        runChecked({"sh", "-c", "echo partial; echo broken >&2; exit 2"}).outputOrWarn();
    // Capturing ends before the checks, so that their failure messages are printed and not
    // swallowed.
    std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "1.2.3");
    EXPECT_EQ(failed, "");
    // The first and the last match are at the same place only if the text occurs once. It would
    // also hold with no match at all, which the next check rules out.
    EXPECT_EQ(log.find("command failed"), log.rfind("command failed"));
    // The record has the program and its arguments in separate fields and the trimmed error
    // stream. The dropped output "partial" has no field of its own.
    EXPECT_NE(log.find(R"("level":"WARN","msg":"command failed","command":"sh",)"
                       R"("args":"-c echo partial; echo broken >&2; exit 2",)"
                       R"("error":"exit status 2","stderr":"broken"})"),
              std::string::npos)
        << log;
}

TEST(RecordingRunner, RecordsEveryCommandAndAnswersByTheLongestPrefix) {
    // The recorder is not handed to the calls below; while it exists, commands run through this
    // layer reach it instead of the system. It must therefore be declared before the first of
    // them.
    RecordingRunner recorder;
    recorder.answer({"systemctl"}, RunResult{.exitCode = 1, .err = "generic"});
    // "systemctl is-active nginx" matches both answers and gets this longer one, with exit 0.
    // "systemctl reload nginx" matches just the first and fails with exit 1.
    recorder.answer({"systemctl", "is-active"}, RunResult{.exitCode = 0, .out = "active\n"});

    EXPECT_TRUE(systemd::isActive("nginx"));
    EXPECT_FALSE(systemd::reload("nginx").ok());
    EXPECT_TRUE(runChecked({"true-or-not", "--x"}).ok()) << "no answer: exit 0";

    std::vector<Argv> expected{
        {"systemctl", "is-active", "nginx"},
        {"systemctl", "reload", "nginx"},
        {"true-or-not", "--x"},
    };
    // The calls are kept in the order they were made, with their full arguments, whether or not an
    // answer was set for them.
    EXPECT_EQ(recorder.calls(), expected);
}

TEST(RecordingRunner, AnAnswerForArgumentsAnywhereWinsOverPrefixes) {
    RecordingRunner recorder;
    recorder.answer({"systemd-run", "--scope"}, RunResult{.exitCode = 0, .out = "prefix"});
    recorder.answerContaining({"db", "import"}, RunResult{.exitCode = 1, .err = "early"});
    recorder.answerContaining({"db", "import"}, RunResult{.exitCode = 2, .err = "later"});

    // This command matches the prefix answer and both "db import" answers. The answer by contained
    // arguments wins, and of the two equal ones the later, with exit 2.
    auto imported = recorder.record({"systemd-run", "--scope", "wp", "db", "import", "x.sql"});
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->exitCode, 2) << "the later of two equal answers";
    // "db" and "import" both occur, but "export" stands between them, so the command falls back to
    // the prefix answer.
    auto exported = recorder.record({"systemd-run", "--scope", "wp", "db", "export", "import"});
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->out, "prefix") << "the arguments must stand next to each other";
}

// The exact command lines of the typed wrappers: what the fake systemctl and the real tools see.
TEST(CommandWrappers, RunTheirExactCommandLines) {
    // No answers are set, so each command reports exit 0 and the results can be dropped; just the
    // recorded command lines matter. A wrapper added to the calls needs its line at the same place
    // in the expected list.
    RecordingRunner recorder;
    (void)systemd::start("a.service");
    (void)systemd::stop("a.service");
    (void)systemd::restart("a.service");
    (void)systemd::reload("a.service");
    (void)systemd::enable("a.service");
    (void)systemd::disable("a.service");
    (void)systemd::enableNow("a.service");
    (void)systemd::disableNow("a.service");
    (void)systemd::resetFailed("a.service");
    (void)systemd::daemonReload();
    (void)systemd::isActiveOrReloading("a.service");
    (void)systemd::isEnabled("a.service");
    (void)systemd::loadedUnits({"--state=inactive", "php*-fpm.service"});
    (void)systemd::scheduleReboot();
    (void)nginx::test(std::span<const std::string>{});
    (void)configtest::apache();
    (void)php::testFpmConfig("8.2");
    (void)php::testFpmMasterConfig("8.3", "/etc/tamrel/fpm/alice/php-fpm.conf");
    (void)postfix::check();
    (void)dovecot::check();
    // The list fixes details that are easy to change by accident. loadedUnits puts the caller's
    // filters before its own flags. The reboot goes through a systemd-run timer of three seconds,
    // so it does not happen within the call. testFpmConfig leaves php-fpm8.2 to the PATH, while
    // testFpmMasterConfig names the binary by its full path and passes the file with -y.
    std::vector<Argv> expected{
        {"systemctl", "start", "a.service"},
        {"systemctl", "stop", "a.service"},
        {"systemctl", "restart", "a.service"},
        {"systemctl", "reload", "a.service"},
        {"systemctl", "enable", "a.service"},
        {"systemctl", "disable", "a.service"},
        {"systemctl", "enable", "--now", "a.service"},
        {"systemctl", "disable", "--now", "a.service"},
        {"systemctl", "reset-failed", "a.service"},
        {"systemctl", "daemon-reload"},
        {"systemctl", "is-active", "--quiet", "a.service"},
        {"systemctl", "is-enabled", "a.service"},
        {"systemctl", "list-units", "--state=inactive", "php*-fpm.service", "--no-legend",
         "--no-pager", "--plain"},
        {"systemd-run", "--on-active=3s", "--timer-property=AccuracySec=1s", "systemctl", "reboot"},
        {"nginx", "-t"},
        {"apachectl", "configtest"},
        {"php-fpm8.2", "-t"},
        {"/usr/sbin/php-fpm8.3", "-t", "-y", "/etc/tamrel/fpm/alice/php-fpm.conf"},
        {"postfix", "check"},
        {"doveconf", "-n"},
    };
    EXPECT_EQ(recorder.calls(), expected);
}

TEST(CommandWrappers, AStepKeepsItsOwnErrorText) {
    RecordingRunner recorder;
    // A single word is enough as a prefix, so this answers whatever arguments follow. The message
    // is put on the output stream, not on the error stream.
    recorder.answer({"/usr/sbin/php-fpm8.2"},
                    RunResult{.exitCode = 78, .out = "ERROR: [pool x] bad value\n"});
    auto tested = runtimes::testOwnFPMConfig("alice", "8.2");
    ASSERT_FALSE(tested);
    // The text has the step's own words and the trimmed output of the program, without the command
    // line and exit status that CheckedRun would put there.
    EXPECT_EQ(tested.error().text(), "config test failed: ERROR: [pool x] bad value");
    // The binary follows from the version and the configuration path from the user, as the caller
    // gave nothing else.
    std::vector<Argv> expected{
        {"/usr/sbin/php-fpm8.2", "-t", "-y", "/etc/tamrel/fpm/alice/php-fpm.conf"}};
    EXPECT_EQ(recorder.calls(), expected);
}

}  // namespace
}  // namespace tamrel::exec

/*
 * Runs real programs through runCommand, which reports just success or an error, and
 * runCommandOutput, which returns the output and logs a failure instead of reporting it to the
 * caller. The expected texts are compared in full, so a change to the wording or the blanks breaks
 * these tests.
 */
#include "core/exec/run_command.hpp"

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(RunCommand, ErrorNamesTheCommandTheCauseAndTheTrimmedStandardError) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string text;
        ErrorCode code;
    };
    // The text is the program, a blank, the arguments joined by blanks, the cause and the trimmed
    // standard error, parted by colons. Standard output is left out, so "ignored" appears only as
    // part of the command. With nothing on standard error the text still ends in a colon and a
    // blank.
    std::vector<Case> cases{
        {"sh",
         {"-c", "echo ignored; printf '  bad thing \\n\\n' >&2; exit 3"},
         "sh -c echo ignored; printf '  bad thing \\n\\n' >&2; exit 3: exit status 3: bad thing",
         ErrorCode::commandFailed},
        // No arguments still leaves the blank after the program name.
        {"false", {}, "false : exit status 1: ", ErrorCode::commandFailed},
        {"tamrel-no-such-program",
         {"a", "b"},
         "tamrel-no-such-program a b: start \"tamrel-no-such-program\": executable file not "
         "found in PATH: ",
         ErrorCode::notFound},
    };
    for (const Case& c : cases) {
        auto result = runCommand(c.program, c.args);
        ASSERT_FALSE(result) << c.program;
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_TRUE(errorIs(result.error(), c.code)) << c.text;
    }
    EXPECT_TRUE(runCommand("true", {}));
}

TEST(RunCommandOutput, ReturnsTrimmedOutputOrLogsTheFailure) {
    ::testing::internal::CaptureStdout();
    std::string out = runCommandOutput("sh", {"-c", "printf '\\n  1.2.3 \\n'; echo note >&2"});
    std::string quiet = runCommandOutput("true", {});
    std::string failed = runCommandOutput("sh", {"-c", "echo partial; echo broken >&2; exit 2"});
    std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "1.2.3");
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(failed, "") << "output of a failed run is discarded";
    // Only the failure is logged, once.
    EXPECT_EQ(log.find("command failed"), log.rfind("command failed"));
    // The match begins at the level, so whatever the logger writes before it does not matter.
    EXPECT_NE(log.find(R"("level":"WARN","msg":"command failed","command":"sh",)"
                       R"("args":"-c echo partial; echo broken >&2; exit 2",)"
                       R"("error":"exit status 2","stderr":"broken"})"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tamrel

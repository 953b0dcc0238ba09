// What the command route answers about a run: its two streams and exit status, under their keys.
#include <gtest/gtest.h>

#include "hostadmin/maintenance/restricted_command.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(CommandOutput, StreamsAndExitStatus) {
    const CommandRun killed{.stdoutText = "partial", .failure = "timed out"};
    EXPECT_EQ(dumpJson(toJson(commandOutput(killed))),
              R"({"stdout":"partial","stderr":"","exit_code":-1})");
    EXPECT_EQ(
        dumpJson(toJson(commandOutput({.stdoutText = "", .stderrText = "no", .exitCode = 3}))),
        R"({"stdout":"","stderr":"no","exit_code":3})");
}

}  // namespace
}  // namespace tamrel::hostadmin

// A site tool's run as the customer under the recording runner: the command it starts, how the
// run's end is answered, and what stops it before anything starts.
#include "sitetools/transfer/site_cli_run.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

// An account every test host has; the tests never start anything as it.
constexpr const char* user = "nobody";

class SiteCLIRunTest : public ::testing::Test {
  protected:
    SiteCLIRunTest() { std::filesystem::create_directories(webRoot / "nobody/public_html"); }

    SiteCLICommand command(std::string workDir) const {
        return {.user = user,
                .webRoot = webRoot.path(),
                .workDir = std::move(workDir),
                .argv = {"wp", "plugin", "list"},
                .timeout = std::chrono::seconds(30)};
    }
    std::string publicHtml() const { return webRoot / "nobody/public_html"; }

    test::TempDir webRoot;
};

TEST_F(SiteCLIRunTest, RunsTheToolAsTheCustomerAndAnswersItsOutput) {
    exec::RecordingRunner recorder;
    recorder.answer(
        {"systemd-run"},
        exec::RunResult{
            .exitCode = 3, .out = "akismet\n", .err = "warning\n", .errTruncated = true});
    auto ran = runSiteCLI(command(publicHtml()), {});
    ASSERT_TRUE(ran) << ran.error().error;
    EXPECT_EQ(toJson(*ran), (Json{{"stdout", "akismet\n"},
                                  {"stderr", "warning\n"},
                                  {"exit_code", 3},
                                  {"output_truncated", true}}));
    // In the customer's slice, with the account's ids, entered in the directory with them.
    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
    const auto& argv = calls[0];
    ASSERT_GE(argv.size(), 11u);
    EXPECT_EQ(argv[0], "systemd-run");
    EXPECT_NE(std::ranges::find(argv, "--slice=tamrel-nobody.slice"), argv.end());
    EXPECT_EQ(std::vector(argv.end() - 11, argv.end()),
              (std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--init-groups", "--", "/usr/bin/env", "-C", publicHtml(),
                                        "wp", "plugin", "list"}));
}

// A run ended at the time limit or by the stop answers with exit code -1 and the output so far.
TEST_F(SiteCLIRunTest, EndedRunsAreRefusedWithTheirOutput) {
    struct Case {
        exec::RunResult result;
        int status;
        const char* error;
        const char* message;
    };
    const Case cases[] = {
        {{.exitCode = 137, .timedOut = true, .out = "half"},
         504,
         "timeout",
         "CLI-Ausführung übersprang das Zeitlimit"},
        {{.exitCode = 137, .cancelled = true, .out = "half"},
         503,
         "cancelled",
         "CLI-Ausführung abgebrochen"},
    };
    for (const Case& c : cases) {
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, c.result);
        auto ran = runSiteCLI(command(publicHtml()), {});
        ASSERT_FALSE(ran) << c.error;
        EXPECT_EQ(ran.error().status, c.status);
        EXPECT_EQ(ran.error().error, c.error);
        EXPECT_EQ(ran.error().message, c.message);
        EXPECT_EQ(ran.error().data, (Json{{"stdout", "half"},
                                          {"stderr", ""},
                                          {"exit_code", -1},
                                          {"output_truncated", false}}));
    }
}

TEST_F(SiteCLIRunTest, NothingStartsWithoutDirectoryOrAccount) {
    exec::RecordingRunner recorder;
    auto missing = runSiteCLI(command(webRoot / "nobody/gone"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 500);
    EXPECT_EQ(missing.error().message, "Start fehlgeschlagen");

    SiteCLICommand stranger = command(webRoot / "zz-no-such-account");
    stranger.user = "zz-no-such-account";
    std::filesystem::create_directories(stranger.workDir);
    auto ran = runSiteCLI(stranger, {});
    ASSERT_TRUE(ran) << ran.error().error;
    EXPECT_EQ(ran->exitCode, 1);
    EXPECT_EQ(ran->err, "user zz-no-such-account does not exist\n");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::sitetools

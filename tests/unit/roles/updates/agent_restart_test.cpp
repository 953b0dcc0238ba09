/*
 * Runs restartAgent against a recorded systemctl and checks the command together with the captured
 * log. A failure line needs two things at once, a non-zero exit code and RestartFailure::logged,
 * so the cases vary one of them at a time.
 */
#include "roles/updates/agent_restart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::roles {
namespace {

// The one restart command runs whatever follows; only an update's restart reports a failure.
TEST(AgentRestart, RestartsTheServiceAndLogsAFailureOnlyWhenAsked) {
    struct Case {
        RestartFailure failure;
        int exitCode;
        bool logged;
    };
    for (const Case& c :
         {Case{RestartFailure::logged, 1, true}, Case{RestartFailure::logged, 0, false},
          Case{RestartFailure::ignored, 1, false}}) {
        exec::RecordingRunner recorder;
        recorder.answer({"systemctl"}, exec::RunResult{.exitCode = c.exitCode});
        // Has to exist before restartAgent is called, or the line it logs would be missed.
        test::StdoutCapture log;
        restartAgent(c.failure);
        EXPECT_EQ(
            recorder.calls(),
            (std::vector<std::vector<std::string>>{{"systemctl", "restart", "tamrel-agent"}}));
        EXPECT_EQ(log.text().find("agent restart after update failed") != std::string::npos,
                  c.logged)
            << log.text();
    }
}

}  // namespace
}  // namespace tamrel::roles

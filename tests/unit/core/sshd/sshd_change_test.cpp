// A change of the SSH server's files: "sshd -t" when asked for, then the reload policy; a refusal
// puts back what was captured and nothing else.
#include "core/sshd/sshd_change.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sshd {
namespace {

using tamrel::test::fileText;
using tamrel::test::TempDir;
using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args sshdTest = {"sshd", "-t"};
const Args reloadSshd = {"systemctl", "reload", "sshd"};

TEST(SSHDChange, TestedChangeRunsTheTestThenTheReload) {
    struct Case {
        const char* what;
        int testExit;
        bool captured;
        Calls calls;
        const char* left;  // the drop-in after the change
    };
    // Exit 255 stands for a configuration that sshd refuses. The recorded calls then end at the
    // test, and the file returns to "old\n" only if it was captured; with nothing captured, the
    // new text stays on disk.
    const Case cases[] = {
        {"accepted", 0, true, {sshdTest, reloadSshd}, "new\n"},
        {"refused: put back", 255, true, {sshdTest}, "old\n"},
        {"refused, nothing captured", 255, false, {sshdTest}, "new\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string dropIn = dir.write("tamrel.conf", "old\n");
        exec::RecordingRunner recorder;
        // The output is the same for each exit code, which shows that the exit code alone decides
        // whether the change is accepted.
        recorder.answer(sshdTest, exec::RunResult{.exitCode = c.testExit, .out = "bad line\n"});
        // The new text is written by the callback, not beforehand, so that applySSHDChange can
        // capture the old text first. The file list holds either the drop-in or nothing, and that
        // decides what can be put back.
        auto applied =
            applySSHDChange({.label = "test",
                             .files = c.captured ? std::vector{dropIn} : std::vector<std::string>{},
                             .tested = true},
                            writing([&]() -> Result<void> {
                                dir.write("tamrel.conf", "new\n");
                                return {};
                            }));
        EXPECT_EQ(applied.has_value(), c.testExit == 0);
        if (!applied) {
            EXPECT_EQ(applied.error().step, ServiceRefusal::Step::check);
            // The recorder answered "bad line\n"; the refusal carries it without the line end.
            EXPECT_EQ(applied.error().said, "bad line");
        }
        // Comparing the whole list checks the order as well, and that no reload follows a refused
        // test.
        EXPECT_EQ(recorder.calls(), c.calls);
        EXPECT_EQ(fileText(dropIn), c.left);
    }
}

}  // namespace
}  // namespace tamrel::sshd

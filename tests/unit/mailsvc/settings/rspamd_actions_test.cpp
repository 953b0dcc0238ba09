/*
 * Exercises the write of Rspamd's action thresholds inside a temporary directory, with a recorder
 * taking the place of real commands. The recorder is never passed to the update, so it has to
 * exist before the call. One test overwrites an existing file, the other starts without the parent
 * directory.
 */
#include "mailsvc/settings/rspamd_actions.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// The file is replaced whole and Rspamd reloaded; a reload that fails does not undo the update.
TEST(RspamdActions, TheFileIsReplacedThenRspamdReloads) {
    const updateRspamdActionsRequest req{.Reject = 15, .Greylist = 6.5, .AddHeader = 7.25};
    for (const int reloadExit : {0, 1}) {
        SCOPED_TRACE(reloadExit);
        test::TempDir dir;
        const std::string path = dir.write("actions.conf", "reject = 1.0;\nsubject = x;\n");
        ::chmod(path.c_str(), 0600);
        exec::RecordingRunner recorder;
        recorder.answer({"systemctl"}, exec::RunResult{.exitCode = reloadExit});
        ASSERT_TRUE(updateRspamdActions(req, path));
        EXPECT_EQ(test::fileText(path), rspamdActionsText(req));
        // The old file was set to 0600, so 0644 shows that the update sets the mode itself instead
        // of keeping the earlier one.
        EXPECT_EQ(test::modeOf(path) & 07777, 0644u);
        EXPECT_EQ(recorder.calls(), (Calls{{"systemctl", "reload", "rspamd"}}));
    }
}

TEST(RspamdActions, WithoutItsDirectoryNothingIsWrittenOrReloaded) {
    test::TempDir dir;
    exec::RecordingRunner recorder;
    EXPECT_FALSE(updateRspamdActions({}, dir / "local.d/actions.conf"));
    // The missing parent directory is not created as a side effect of the failed update.
    EXPECT_FALSE(std::filesystem::exists(dir / "local.d"));
    EXPECT_EQ(recorder.calls(), Calls{});
}

}  // namespace
}  // namespace tamrel::mailsvc

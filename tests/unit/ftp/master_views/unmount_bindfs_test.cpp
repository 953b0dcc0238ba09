// Taking a master FTP view down: the plain FUSE unmount first, the lazy one only when it fails.
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "ftp/master_views/bindfs_mounts.hpp"

namespace tamrel::ftp {
namespace {

using Argv = std::vector<std::string>;

TEST(UnmountBindfs, FallsBackToTheLazyUnmountAndPassesOnItsFailure) {
    const std::string view = "/home/master/ftp/alice";
    const Argv fuse{"fusermount", "-u", view};
    const Argv lazy{"umount", "-l", view};
    const exec::RunResult ok{.exitCode = 0};
    struct Case {
        const char* what;
        // Both answers are set in every case; whether the second was needed shows only in the
        // calls.
        exec::RunResult fuse, lazy;
        std::vector<Argv> calls;
        std::string error;  // empty: the view is down
    };
    // A busy view counts as down once umount -l succeeds, and fusermount's failure is dropped.
    // When both fail, the error is umount's alone: its command, exit status 32 and its message
    // without the final newline.
    const Case cases[] = {
        {"plain unmount", ok, ok, {fuse}, ""},
        {"busy view", {.exitCode = 1, .err = "Device or resource busy\n"}, ok, {fuse, lazy}, ""},
        {"neither works",
         {.exitCode = 1, .err = "busy"},
         {.exitCode = 32, .err = "umount: not mounted.\n"},
         {fuse, lazy},
         "umount -l /home/master/ftp/alice: exit status 32: umount: not mounted."},
    };
    for (const Case& c : cases) {
        exec::RecordingRunner recorder;
        // An answer given for the program's name alone also covers calls with further arguments,
        // here -u and the view.
        recorder.answer({"fusermount"}, c.fuse);
        recorder.answer({"umount"}, c.lazy);
        auto unmounted = unmountBindfs(view);
        EXPECT_EQ(recorder.calls(), c.calls) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(unmounted) << c.what;
        } else {
            // Must stop the test here, because an error can be read only from a failed result.
            ASSERT_FALSE(unmounted) << c.what;
            EXPECT_EQ(unmounted.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace tamrel::ftp

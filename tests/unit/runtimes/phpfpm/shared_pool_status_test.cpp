// A branch's shared pool directory and master under the recording runner: the pools listed and
// systemd asked, or a directory that cannot be read failing before systemd is asked.
#include "runtimes/phpfpm/shared_pool_status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(SharedPoolStatus, PoolsAndWhetherTheMasterRuns) {
    test::TempDir dir;
    dir.write("b.conf", "[b]\n");
    dir.write("a.conf", "[a]\n");
    exec::RecordingRunner recorder;
    auto status = sharedPoolStatus("8.3", dir.path());
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->pools, (std::vector<std::string>{"a.conf", "b.conf"}));
    EXPECT_EQ(recorder.calls(), (Calls{{"systemctl", "is-active", "--quiet", "php8.3-fpm"}}));

    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = 3});
    status = sharedPoolStatus("8.3", dir / "missing");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_FALSE(status->running);
    EXPECT_EQ(status->pools, std::vector<std::string>{});
}

TEST(SharedPoolStatus, UnreadableDirectoryAsksNothing) {
    test::TempDir dir;
    std::string file = dir.write("pool.d", "not a directory\n");
    exec::RecordingRunner recorder;
    auto status = sharedPoolStatus("8.3", file);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "read pool dir " + file + ": Not a directory");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::runtimes

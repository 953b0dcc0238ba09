// Restarting a customer's own PHP-FPM master under the recording runner: the configuration is
// tested before the restart, and each step that fails stops there with its own answer.
#include "runtimes/phpfpm/own_fpm_restart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The binary's suffix comes from phpVersion "8.3" and the config path from user "abc". The pool
// file's own path appears in none of the three commands, because it decides only whether a restart
// is attempted.
const Args configTest = {"/usr/sbin/php-fpm8.3", "-t", "-y", "/etc/tamrel/fpm/abc/php-fpm.conf"};
const Args restart = {"systemctl", "restart", "tamrel-phpfpm@abc.service"};
const Args isActive = {"systemctl", "is-active", "tamrel-phpfpm@abc.service"};

exec::RunResult exited(int code, std::string out = {}) {
    return exec::RunResult{.exitCode = code, .out = std::move(out)};
}

class OwnFPMRestart : public ::testing::Test {
  protected:
    OwnFPMRestartRequest request() const {
        return {.user = "abc", .poolFile = pool, .phpVersion = "8.3"};
    }

    test::TempDir dir;
    // Must stay declared after dir: members are initialised in declaration order, and the file is
    // written into that directory.
    const std::string pool = dir.write("pool.conf", "[abc]\n");
};

TEST_F(OwnFPMRestart, TestedThenRestartedAndAskedWhetherActive) {
    exec::RecordingRunner recorder;
    // Only is-active is given an answer. The config test and the restart have none, and the
    // recorder lets such commands succeed.
    recorder.answer(isActive, exited(0, "active\n"));
    auto active = restartOwnFPM(request());
    ASSERT_TRUE(active) << active.error().error;
    EXPECT_TRUE(*active);
    EXPECT_EQ(recorder.calls(), (Calls{configTest, restart, isActive}));

    // Exit code 3 is a valid reply here: the restart went through, so the call succeeds and holds
    // false instead of an error.
    recorder.answer(isActive, exited(3, "activating\n"));
    active = restartOwnFPM(request());
    ASSERT_TRUE(active) << active.error().error;
    EXPECT_FALSE(*active);
}

TEST_F(OwnFPMRestart, EachFailingStepStopsWithItsAnswer) {
    struct Case {
        const char* name;
        std::string poolFile;
        std::string phpVersion;
        Args failing;
        int status;
        std::string error;
        std::string message;
        Calls calls;
    };
    // The first two rows stop before any command, so their call lists are empty. An empty version
    // shares status 422 and "config_test_failed" with a real failed test, although nothing was
    // run.
    const Case cases[] = {
        {"no pool",
         dir / "missing.conf",
         "8.3",
         {},
         404,
         "no_pool",
         "Kein eigener PHP-Pool für diese Website",
         {}},
        {"no branch marker",
         pool,
         "",
         {},
         422,
         "config_test_failed",
         "invalid php version \"\"",
         {}},
        {"config test fails", pool, "8.3", configTest, 422, "config_test_failed",
         "config test failed: ERROR: bad pool", Calls{configTest}},
        {"restart fails", pool, "8.3", restart, 500, "restart_failed", "ERROR: bad pool",
         Calls{configTest, restart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        // Just the row's own command fails and the earlier ones succeed, which is how each row
        // gets as far as its step. The trailing newline of the output is absent from the expected
        // messages.
        if (!c.failing.empty()) recorder.answer(c.failing, exited(1, "ERROR: bad pool\n"));
        auto active =
            restartOwnFPM({.user = "abc", .poolFile = c.poolFile, .phpVersion = c.phpVersion});
        ASSERT_FALSE(active);
        EXPECT_EQ(active.error().status, c.status);
        EXPECT_EQ(active.error().error, c.error);
        EXPECT_EQ(active.error().message, c.message);
        EXPECT_EQ(recorder.calls(), c.calls);
    }
}

}  // namespace
}  // namespace tamrel::runtimes

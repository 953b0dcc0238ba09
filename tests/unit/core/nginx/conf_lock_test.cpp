#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/nginx/nginx_conf_lock.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

// Whether another holder (an open file of its own, as another process has) finds the lock taken.
bool takenForOthers(const std::string& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
}

// A thread that holds the lock takes it again at once (rather than waiting for itself), and the
// lock stays taken until the outermost holder lets it go, also when that one was moved.
TEST(ConfLock, AThreadTakesItAgainAndTheOutermostReleasesIt) {
    test::TempDir dir;
    const std::string lockFile = dir / "run/nginx-conf.lock";
    std::optional<nginx::ConfLock> outer;
    {
        auto taken = nginx::lockConf(lockFile);
        ASSERT_TRUE(taken) << taken.error().text();
        outer.emplace(std::move(*taken));
    }
    EXPECT_TRUE(takenForOthers(lockFile));
    {
        auto inner = nginx::lockConf(lockFile);
        ASSERT_TRUE(inner) << inner.error().text();
        auto again = nginx::lockConf(lockFile);
        ASSERT_TRUE(again);
    }
    EXPECT_TRUE(takenForOthers(lockFile));
    outer.reset();
    EXPECT_FALSE(takenForOthers(lockFile));

    // Released, it is taken from the lock file again.
    auto fresh = nginx::lockConf(lockFile);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(takenForOthers(lockFile));
}

}  // namespace
}  // namespace tamrel

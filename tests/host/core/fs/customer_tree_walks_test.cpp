// Root's walks of a customer's tree through the routes that make them: the permission fix, the
// site status and disk usage, and a backup's size estimate. A customer's FUSE view in the home
// (bindfs with other users admitted, as the master FTP views allow) is left out of each, also
// once its server has stopped answering, when asking it anything would wait for ever; a backup
// of that home still works and saves no view. A tree 20,000 levels deep is walked to the walk's
// bound and no further, holding at most two descriptors a level.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/run/disk_precheck.hpp"
#include "core/fs/tree_walk.hpp"
#include "core/fs/unique_fd.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string home = "/var/www/customers/walker";
const std::string view = home + "/public_html/view";
constexpr int deepLevels = 20000;

// The sizes of the home's entries that are not directories, the view left out.
std::int64_t homeBytesWithoutView() {
    return std::stoll(
        runShell("find " + home +
                 " -xdev -not -type d -printf '%s\\n' | awk '{s+=$1} END {print s+0}'")
            .output);
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// A handle on the directory `levels` levels below `top` (each named "d"), opened level by level:
// its path is longer than any path the kernel takes whole.
fs::UniqueFd openLevel(const std::string& top, int levels) {
    fs::UniqueFd fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < levels && fd; ++i) {
        fd = fs::UniqueFd(::openat(fd.get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

mode_t modeAt(const std::string& top, int levels) {
    fs::UniqueFd fd = openLevel(top, levels);
    struct stat st {};
    EXPECT_TRUE(fd && ::fstat(fd.get(), &st) == 0) << levels;
    return st.st_mode & 07777;
}

class CustomerTreeWalks : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("useradd -r -M -s /bin/false -d " + home + " walker && mkdir -p " + home +
              "/public_html/a " + view + " /srv/fuse-source && echo hello >" + home +
              "/public_html/a/f && chown -R walker:www-data " + home + " && chmod 0700 " + home +
              "/public_html/a" +
              " && head -c 1048576 /dev/zero >/srv/fuse-source/big && "
              "echo user_allow_other >>/etc/fuse.conf");
        // No attribute is kept, so whatever asks the view after its server stopped waits.
        shell("bindfs -o allow_other,attr_timeout=0,entry_timeout=0 /srv/fuse-source " + view);
        ASSERT_EQ(runShell("mountpoint -q " + view).status, 0);
        bindfs = runShell("pgrep -x bindfs").output;
        if (!bindfs.empty() && bindfs.back() == '\n') bindfs.pop_back();
        ASSERT_FALSE(bindfs.empty());
        AgentOptions options;
        options.env["BACKUP_LOCAL_PATH"] = "/var/backups/walks";
        startAgent(options);
    }

    static void TearDownTestSuite() {
        shell("kill -CONT " + bindfs + "; fusermount -u " + view);
        AgentSuite::TearDownTestSuite();
    }

    static std::int64_t diskUsage() {
        HttpResponse usage = client->get("/api/v1/sites/walker/disk-usage");
        EXPECT_EQ(usage.status, 200) << usage.body;
        return usage.status == 200 ? usage.json()["data"]["bytes"].get<std::int64_t>() : -1;
    }

    static inline std::string bindfs;
};

TEST_F(CustomerTreeWalks, AHealthyViewIsLeftOutOfTheSizesAndOfTheBackup) {
    EXPECT_EQ(diskUsage(), homeBytesWithoutView());
    EXPECT_LT(backup::estimateBytes({}, {home}), 1048576u) << "the view's 1 MiB was counted";

    HttpResponse saved = client->post("/api/v1/backup/run", {{"scope", "web"},
                                                             {"target", "local"},
                                                             {"customer_id", 51},
                                                             {"restic_password", "walk-pw"},
                                                             {"usernames", {"walker"}}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    std::string listed =
        runShell("RESTIC_PASSWORD=walk-pw restic -r /var/backups/walks/51 ls latest").output;
    EXPECT_THAT(listed, HasSubstr(home + "/public_html/a/f\n"));
    EXPECT_THAT(listed, Not(HasSubstr(view + "/big")));
}

TEST_F(CustomerTreeWalks, AViewWhoseServerStoppedHoldsNoWalkUp) {
    const std::int64_t expected = homeBytesWithoutView();  // find would wait on the view
    shell("kill -STOP " + bindfs);

    EXPECT_EQ(diskUsage(), expected);
    HttpResponse status = client->get("/api/v1/sites/walker/status");
    EXPECT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.json()["data"]["disk_usage_bytes"], expected);
    HttpResponse fixed = client->post("/api/v1/filemanager/fix-permissions",
                                      {{"username", "walker"}, {"path", "/"}});
    EXPECT_EQ(fixed.status, 200) << fixed.body;
    EXPECT_EQ(modeAt(home + "/public_html/a", 0), 0755u);
    // The estimate runs in this process: one that waited on the view shows as a failure here.
    auto estimate =
        std::async(std::launch::async, [] { return backup::estimateBytes({}, {home}); });
    ASSERT_EQ(estimate.wait_for(120s), std::future_status::ready) << "the estimate waited";
    EXPECT_LT(estimate.get(), 1048576u);

    shell("kill -CONT " + bindfs);
    EXPECT_EQ(runShell("cat " + view + "/big | wc -c").output, "1048576\n") << "the view was kept";
}

TEST_F(CustomerTreeWalks, ATreeDeeperThanTheBoundIsWalkedToItsBound) {
    const std::string top = home + "/public_html/deep";
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    {
        fs::UniqueFd level(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < deepLevels; ++i) {
            ASSERT_EQ(::mkdirat(level.get(), "d", 0700), 0) << i;
            level = fs::UniqueFd(::openat(level.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(level) << i;
        }
        fs::UniqueFd bottom(::openat(openLevel(top, deepLevels).get(), "bottom",
                                     O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(bottom);
        ASSERT_EQ(::write(bottom.get(), "lost", 4), 4);
    }
    // find reaches the bottom, the walks do not.
    const std::int64_t withinTheBound = homeBytesWithoutView() - 4;

    // The walk itself: it holds at most two descriptors a level at its deepest point.
    const std::size_t before = openDescriptors();
    std::size_t atTheBound = 0;
    int deepest = 0;
    auto walked = fs::walkTree(top, [&](const fs::WalkEntry& entry) {
        deepest = std::max(deepest, entry.depth);
        if (entry.depth == fs::deepestTreeWalk) atTheBound = openDescriptors();
        return fs::WalkOn::descend;
    });
    ASSERT_TRUE(walked);
    EXPECT_EQ(deepest, fs::deepestTreeWalk);
    EXPECT_EQ(walked->deeperLeftOut, 1u);
    EXPECT_LE(atTheBound - before, 2u * fs::deepestTreeWalk + 2);

    // The routes: what lies within the bound is repaired and counted, the rest left as it is.
    HttpResponse fixed = client->post("/api/v1/filemanager/fix-permissions",
                                      {{"username", "walker"}, {"path", "/public_html/deep"}});
    EXPECT_EQ(fixed.status, 200) << fixed.body;
    EXPECT_EQ(modeAt(top, fs::deepestTreeWalk), 0755u);
    EXPECT_EQ(modeAt(top, fs::deepestTreeWalk + 1), 0700u);
    EXPECT_EQ(modeAt(top, deepLevels), 0700u);
    EXPECT_EQ(diskUsage(), withinTheBound);
    EXPECT_LT(backup::estimateBytes({}, {home}), 1048576u);
}

}  // namespace
}  // namespace tamrel::test

// Root's walks of a customer's tree against a real FUSE file system whose server has stopped
// answering (a bindfs mounted in the customer's home with other users admitted, then stopped):
// the owner change and the removal finish, leaving the mount as it is, where asking the mount
// anything would wait for ever.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

TEST(StalledMountWalk, RootsWalksPassAMountWhoseServerNeverAnswers) {
    const std::string customers = "/var/www/customers";
    const std::string home = customers + "/fusey";
    shell("mkdir -p " + customers + " && useradd -r -s /bin/false -m -d " + home +
          " fusey && mkdir -p " + home + "/public_html/a /run/fuse-source " + home +
          "/public_html/view && echo x >" + home +
          "/public_html/a/f && echo y >/run/fuse-source/y");
    shell("bindfs -o allow_other /run/fuse-source " + home + "/public_html/view");
    ASSERT_EQ(runShell("mountpoint -q " + home + "/public_html/view").status, 0);
    shell("pkill -STOP -x bindfs");

    // Each walk runs aside, so that one that waited on the mount shows as a failure here.
    auto chowned = std::async(std::launch::async, [&] {
        return fs::chownTreeBeneath(customers, home,
                                    {.uid = uidOf("fusey"), .gid = uidOf("fusey")});
    });
    ASSERT_EQ(chowned.wait_for(120s), std::future_status::ready) << "the owner change waited";
    EXPECT_TRUE(chowned.get());
    EXPECT_EQ(runShell("stat -c %U " + home + "/public_html/a/f").output, "fusey\n");

    auto removed =
        std::async(std::launch::async, [&] { return fs::removeTreeBeneath(customers, home); });
    ASSERT_EQ(removed.wait_for(120s), std::future_status::ready) << "the removal waited";
    auto result = removed.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "remove " + home + "/public_html/view: Invalid cross-device link");
    EXPECT_FALSE(stdfs::exists(home + "/public_html/a"));

    shell("pkill -CONT -x bindfs && fusermount -u " + home + "/public_html/view");
    EXPECT_EQ(runShell("cat /run/fuse-source/y").output, "y\n") << "the mounted tree was kept";
}

}  // namespace
}  // namespace tamrel::test

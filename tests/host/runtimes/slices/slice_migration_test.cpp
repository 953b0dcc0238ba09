// The start-up steps of customer slices: cached limits re-applied, defaults for customers with an
// own PHP-FPM master, accounts that are gone or not managed left alone, old-style units removed.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A missing unit reads as an empty string, so the ends_with checks fail normally instead of
// throwing. The user name goes into the path unescaped, so this suits only names without a hyphen.
std::string unitText(const std::string& user) {
    return fs::readFile("/etc/systemd/system/tamrel-" + user + ".slice").value_or("");
}

TEST(SliceMigration, ReappliesCachedLimitsAndDefaults) {
    // Each account lacks something different: bob has a pool.conf but no cached limits, alice will
    // have cached limits but no pool, nopool has an empty pool directory, and dbsvc has a pool but
    // a home outside the customers' directory.
    ASSERT_EQ(runShell("mkdir -p /var/www/customers /etc/tamrel/fpm/bob /etc/tamrel/fpm/dbsvc "
                       "/etc/tamrel/fpm/nopool && touch /etc/tamrel/fpm/bob/pool.conf "
                       "/etc/tamrel/fpm/dbsvc/pool.conf && "
                       "useradd -r -s /bin/false -m -d /var/www/customers/bob bob && "
                       "useradd -r -s /bin/false -m -d /var/www/customers/alice alice && "
                       "useradd -r -s /bin/false -m -d /var/www/customers/nopool nopool && "
                       "useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc")
                  .status,
              0);
    runtimes::saveLimitsCache("alice", {.memoryMaxMB = 512, .cpuQuotaPct = 50, .tasksMax = 64});
    // A cache entry for which no account is ever created.
    runtimes::saveLimitsCache("gone", {.memoryMaxMB = 256});

    // Without systemd nothing happens.
    std::filesystem::remove_all("/run/systemd/system");
    // The cache and pools are already in place here, so the empty call record is due to the
    // missing systemd directory and not to a lack of work.
    size_t before = systemctlCalls().size();
    runtimes::RunSliceMigration("/var/www/customers");
    EXPECT_THAT(callsSince(before), IsEmpty());

    std::filesystem::create_directories("/run/systemd/system");
    runtimes::RunSliceMigration("/var/www/customers");
    EXPECT_TRUE(unitText("alice").ends_with("MemoryMax=512M\nCPUQuota=50%\nTasksMax=64\n"));
    EXPECT_TRUE(unitText("bob").ends_with("MemoryMax=2048M\nCPUQuota=100%\nTasksMax=1024\n"));
    // Skipped for three reasons: no account, a home outside the directory passed in, and no
    // pool.conf in the pool directory.
    for (const char* user : {"gone", "dbsvc", "nopool"}) {
        EXPECT_FALSE(
            std::filesystem::exists(std::string("/etc/systemd/system/tamrel-") + user + ".slice"))
            << user;
    }
    runtimes::SliceLimitsCache cache = runtimes::readLimitsCache();
    // The defaults are stored as well as written to the unit, so from then on bob has cached
    // limits like alice.
    EXPECT_EQ(cache["bob"],
              (runtimes::SliceLimits{.memoryMaxMB = 2048, .cpuQuotaPct = 100, .tasksMax = 1024}));
    EXPECT_EQ(cache.count("dbsvc"), 0u);
    EXPECT_EQ(cache.count("gone"), 1u);  // left as it was
}

TEST(SliceMigration, LegacyUnitsAreStoppedAndRemoved) {
    std::filesystem::create_directories("/run/systemd/system");
    for (const char* user : {"a", "b"}) {
        ASSERT_TRUE(fs::writeFileAtomic(
            std::string("/etc/systemd/system/customer-") + user + ".slice", "[Slice]\n", 0644));
    }
    size_t before = systemctlCalls().size();
    runtimes::cleanupLegacyCustomerSlices();
    // One reload serves all removed units, and it follows the last stop.
    EXPECT_THAT(callsSince(before),
                ElementsAre("stop customer-a.slice", "stop customer-b.slice", "daemon-reload"));
    EXPECT_FALSE(std::filesystem::exists("/etc/systemd/system/customer-a.slice"));
    EXPECT_FALSE(std::filesystem::exists("/etc/systemd/system/customer-b.slice"));

    // With no old unit left there is not even a reload, so the step costs nothing when it is
    // repeated at later starts.
    before = systemctlCalls().size();
    runtimes::cleanupLegacyCustomerSlices();
    EXPECT_THAT(callsSince(before), IsEmpty());
}

}  // namespace
}  // namespace tamrel::test

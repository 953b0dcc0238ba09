// Service load: categories of the service cgroups, the CPU percentages of the host and the shares.
#include <gtest/gtest.h>

#include "runtimes/slices/service_load.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using test::TempDir;

TEST(ServiceLoad, Categories) {
    struct Case {
        const char* unit;
        const char* category;
    };
    // The part after "@" does not affect the category, as with postfix@-.service. A known name
    // with more text after it does not match: nginx-debug and mariadb-extra fall to other.
    const Case cases[] = {
        {"nginx.service", "web"},           {"apache2.service", "web"},
        {"php8.3-fpm.service", "web"},      {"tamrel-phpfpm@alice.service", "web"},
        {"node-fpm.service", "web"},        {"postgresql@15-main.service", "db"},
        {"mariadb.service", "db"},          {"mysqld.service", "db"},
        {"proftpd.service", "mail"},        {"postfix@-.service", "mail"},
        {"dovecot.service", "mail"},        {"sogod.service", "groupware"},
        {"memcached.service", "groupware"}, {"cron.service", "other"},
        {"nginx-debug.service", "other"},   {"mariadb-extra.service", "other"},
    };
    for (const Case& c : cases) EXPECT_EQ(categorizeService(c.unit), c.category) << c.unit;
}

TEST(ServiceLoad, PercentOfTheHostAndShares) {
    // The index selects the category: 0 is web, 2 is db and 4 is other. Entries 1 and 3 stay not
    // present and are left out of the result.
    std::array<CategorySample, 5> samples{};
    samples[0] = {.usageBefore = 1000, .usageAfter = 601000, .memBytes = 10, .present = true};
    samples[2] = {.usageBefore = 0, .usageAfter = 600000, .memBytes = 20, .present = true};
    // The counter went backwards. Its use counts as 0 and not as -800, so web and db still share
    // the total evenly at 50 percent each.
    samples[4] = {.usageBefore = 900, .usageAfter = 100, .memBytes = 30, .present = true};
    // 600 ms on 2 cores: 600000 µs of CPU is half the host.
    auto loads = computeServiceLoad(samples, 600000, 2);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(tamrel::toJson(loads[0]).dump(),
              R"({"category":"web","cpu_pct":50.0,"mem_bytes":10,"share_pct":50.0})");
    EXPECT_EQ(loads[1].category, "db");
    EXPECT_EQ(loads[1].cpuPct, 50);
    EXPECT_EQ(loads[1].sharePct, 50);
    EXPECT_EQ(loads[2].category, "other");  // a restart during the window reads as 0
    EXPECT_EQ(loads[2].cpuPct, 0);
    EXPECT_EQ(loads[2].memBytes, 30);

    // Now no category used any CPU, so the total behind the shares is 0, and the core count passed
    // is 0 as well. Both divisions must answer 0, since a NaN would fail these comparisons.
    samples[0].usageAfter = samples[0].usageBefore;
    samples[2].usageAfter = samples[2].usageBefore;
    for (const ServiceLoad& load : computeServiceLoad(samples, 600000, 0)) {
        EXPECT_EQ(load.cpuPct, 0);
        EXPECT_EQ(load.sharePct, 0);
    }
    EXPECT_TRUE(computeServiceLoad({}, 600000, 2).empty());
    // A window of 0 would divide by zero too, and has to read as 0 percent.
    EXPECT_EQ(computeServiceLoad(samples, 0, 2)[0].cpuPct, 0);
}

TEST(ServiceLoad, FixtureTree) {
    TempDir root;
    // Writes the two cgroup files a service is measured by. The user_usec line is there as a
    // second key beside usage_usec.
    auto service = [&](const std::string& dir, const char* usage, const char* mem) {
        root.write(dir + "/cpu.stat", std::string("usage_usec ") + usage + "\nuser_usec 1\n");
        root.write(dir + "/memory.current", std::string(mem) + "\n");
    };
    service("system.slice/nginx.service", "100", "1000");
    service("system.slice/php8.2-fpm.service", "100", "2000");
    // This unit sits one slice deeper than the others and must still be found.
    service("system.slice/system-postgresql.slice/postgresql@15-main.service", "100", "4000");
    service("system.slice/proftpd.service", "100", "8000");
    service("system.slice/cron.service", "100", "16");
    // It has no cpu.stat and its memory is not a number. It must not stop the breakdown, and it
    // adds nothing: other stays at cron's 16 bytes.
    root.write("system.slice/broken.service/memory.current", "lots\n");

    auto dirs = serviceCgroupDirs(root.path());
    EXPECT_EQ(dirs[0].size(), 2u);  // without the customers' parent slice
    // The customers' parent slice counts as web, which gives 1000 + 2000 + 32000 = 35000 bytes
    // below.
    service("tamrel.slice", "100", "32000");
    dirs = serviceCgroupDirs(root.path());
    EXPECT_EQ(dirs[0].size(), 3u);
    EXPECT_EQ(dirs[3].size(), 0u);

    std::vector<std::pair<std::string, std::int64_t>> memory;
    for (const ServiceLoad& load : serviceLoadBreakdown(root.path())) {
        memory.emplace_back(load.category, load.memBytes);
        EXPECT_EQ(load.cpuPct, 0) << load.category;  // nothing changed during the window
        EXPECT_EQ(load.sharePct, 0) << load.category;
    }
    EXPECT_EQ(memory, (std::vector<std::pair<std::string, std::int64_t>>{
                          {"web", 35000}, {"mail", 8000}, {"db", 4000}, {"other", 16}}));
}

}  // namespace
}  // namespace tamrel::runtimes

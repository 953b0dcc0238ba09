// Customer slices through the agent's routes: limits written into escaped slice units, applied
// with the recorded systemctl calls and read back from a cgroup v2 fixture mounted over
// /sys/fs/cgroup; system accounts refused on every route that takes a user name.
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Bind-mounted over /sys/fs/cgroup for the suite, so a file written below this directory at any
// later time appears at the cgroup path without another mount.
constexpr const char* cgroupFixture = "/tmp/cgroup-fixture";
// A raw string, so the backslash reaches the file name as it is. \x2d is systemd's escape for "-"
// (0x2d), a character that in a slice name otherwise means one more level of nesting.
const std::string web1Slice = R"(tamrel-web\x2d1.slice)";

// ASSERT_TRUE in a helper leaves only the helper: a failed write marks the test as failed, but the
// caller carries on with its next line.
void writeFixture(const std::string& relative, const std::string& content) {
    std::string path = std::string(cgroupFixture) + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(fs::writeFileAtomic(path, content, 0644));
}

// Reads the file anew on each call, so a check sees what the last request left. Exceptions are
// off: text that is not JSON gives a discarded value instead of a throw.
Json limitsCache() {
    return Json::parse(fileText(runtimes::sliceLimitsCachePath), nullptr, false);
}

// The mount, the accounts and the agent are made once, before the first test of the suite runs.
// Tests in the same process therefore share unit files, cache and call log, which is why they
// count the recorded calls first and compare only what came after.
class CustomerSliceTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // This directory is the usual sign that systemd is the running init. The migration test
        // removes it and expects no systemctl call at all.
        std::filesystem::create_directories("/run/systemd/system");
        std::filesystem::create_directories(cgroupFixture);
        // The source directory has to exist before it can be bound, and the mount is in place
        // before the agent starts, so the agent never meets the real cgroup tree.
        ASSERT_EQ(::mount(cgroupFixture, "/sys/fs/cgroup", nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        std::string users;
        // Every piece ends in "&& ", which the dbsvc command below completes; one failing useradd
        // thus fails the whole chain and the status check. The names cover a plain user, one with
        // a hyphen, and six for the concurrent requests.
        for (const char* user :
             {"web", "web-1", "quiet", "busy0", "busy1", "busy2", "busy3", "busy4", "busy5"}) {
            users +=
                fmt::format("useradd -r -s /bin/false -m -d /var/www/customers/{0} {0} && ", user);
        }
        // All accounts are made with -r, so being a system account does not set dbsvc apart. What
        // differs is its home, which lies outside /var/www/customers, and the refusal test below
        // relies on that.
        ASSERT_EQ(runShell("mkdir -p /var/www/customers && " + users +
                           "useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc")
                      .status,
                  0);
        startAgent();
    }
};

TEST_F(CustomerSliceTest, LimitsAppliedAndReadBack) {
    // Taken before the request, so that callsSince returns just the calls the request caused.
    size_t before = systemctlCalls().size();
    HttpResponse r = client->post(
        "/api/v1/customers/web-1/slice",
        {{"memory_max_mb", 3}, {"cpu_quota_pct", 50}, {"tasks_max", 64}, {"io_read_mbps", 10}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"user":"web-1"})");

    // The escaped name keeps web-1's slice beside web's, not inside it.
    std::string unit = fileText("/etc/systemd/system/" + web1Slice);
    EXPECT_THAT(unit, HasSubstr("customer \"web-1\".\n"));
    EXPECT_THAT(unit, HasSubstr("Description=Resource slice for tamrel customer web-1\n"));
    // The rate is written in bytes: 10 MB/s becomes 10 * 1048576 = 10485760. The limits left out
    // of the request, such as io_write_mbps, get no line in the unit at all.
    EXPECT_TRUE(
        unit.ends_with("MemoryMax=3M\nCPUQuota=50%\nTasksMax=64\nIOReadBandwidthMax=/ 10485760\n"));
    EXPECT_EQ(std::filesystem::status("/etc/systemd/system/" + web1Slice).permissions(),
              std::filesystem::perms(0644));
    // The reload has to come first: systemd must read the new unit file before it starts the
    // slice, or the start would use what it knew before.
    EXPECT_THAT(callsSince(before), ElementsAre("daemon-reload", "start " + web1Slice));
    // The cache holds rates in the request's MB, not in the unit's bytes, and lists all seven
    // fields, with 0 for an I/O limit that was not given.
    EXPECT_EQ(limitsCache()["web-1"],
              Json::parse(R"({"memory_max_mb":3,"cpu_quota_pct":50,"tasks_max":64,
                  "io_read_mbps":10,"io_write_mbps":0,"io_read_iops":0,"io_write_iops":0})"));

    // The same limits again: the unit and the cache stay, the slice is only started.
    std::string cacheBefore = fileText(runtimes::sliceLimitsCachePath);
    before = systemctlCalls().size();
    r = client->post(
        "/api/v1/customers/web-1/slice",
        {{"memory_max_mb", 3}, {"cpu_quota_pct", 50}, {"tasks_max", 64}, {"io_read_mbps", 10}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(callsSince(before), ElementsAre("start " + web1Slice));
    EXPECT_EQ(fileText(runtimes::sliceLimitsCachePath), cacheBefore);

    // 1572864 bytes are 1.5 MB; against the cached maximum of 3 MB that gives the 50.0 percent
    // expected below.
    writeFixture("tamrel.slice/" + web1Slice + "/memory.current", "1572864\n");
    writeFixture("tamrel.slice/" + web1Slice + "/cpu.stat",
                 "usage_usec 2500\nnr_throttled 4\nthrottled_usec 800\n");
    writeFixture("tamrel.slice/" + web1Slice + "/pids.current", "7\n");
    // Two devices, whose counters are added up: 1048576 + 1048576 bytes read and 0 + 2097152
    // written, so 2.0 MB each way.
    writeFixture("tamrel.slice/" + web1Slice + "/io.stat",
                 "8:0 rbytes=1048576 wbytes=0\n8:16 rbytes=1048576 wbytes=2097152\n");
    // Only high and max go into memory_events_total: 3 + 2 = 5. Adding the oom line would give 14.
    writeFixture("tamrel.slice/" + web1Slice + "/memory.events", "high 3\nmax 2\noom 9\n");
    r = client->get("/api/v1/customers/web-1/slice-metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    // Bare metrics, no envelope; throttling only from a rise during the live window.
    EXPECT_EQ(r.body,
              R"({"username":"web-1","available":true,"memory_max_mb":3,"memory_current_mb":1.5,)"
              R"("memory_percent":50.0,"cpu_usage_usec":2500,"cpu_quota_pct":50,"tasks_current":7,)"
              R"("tasks_max":64,"io_read_mb":2.0,"io_write_mb":2.0,"cpu_throttled_usec":800,)"
              R"("memory_events_total":5,"cpu_throttled":false,"memory_throttled":false})");

    // A slice of "web" next to it is listed on its own, with no cache entry: no limits.
    writeFixture("tamrel.slice/tamrel-web.slice/memory.current", "1048576\n");
    // The "@" marks a template's slice, not a customer's. It has a memory.current like the others,
    // so the count of two below shows that the listing passes over it by name.
    writeFixture("tamrel.slice/tamrel-phpfpm@.slice/memory.current", "1\n");
    r = client->get("/api/v1/slices/metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    Json all = r.json();
    EXPECT_EQ(all["error"], nullptr);
    EXPECT_EQ(all["message"], "OK");
    ASSERT_EQ(all["data"].size(), 2u) << r.body;
    EXPECT_EQ(all["data"][0]["username"], "web");
    EXPECT_EQ(all["data"][0]["memory_current_mb"], 1.0);
    EXPECT_EQ(all["data"][0]["memory_max_mb"], 0);
    EXPECT_EQ(all["data"][1]["username"], "web-1");
    // The percentage depends on the maximum from the cache entry written by the first request; the
    // cgroup fixture has no limit file to take it from.
    EXPECT_EQ(all["data"][1]["memory_percent"], 50.0);
}

TEST_F(CustomerSliceTest, OldStyleCreateRouteMapsByteRates) {
    // Byte rates are cut down to whole MB: 3145728 / 1048576 is exactly 3, while 1048575 is one
    // byte short of 1 MB and becomes 0, which means no limit.
    HttpResponse r = client->post("/api/v1/slices", {{"username", "web"},
                                                     {"cpu_quota_percent", 150},
                                                     {"memory_max_mb", 512},
                                                     {"io_read_bps", 3145728},
                                                     {"io_write_bps", 1048575}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Slice created"})");
    // The unit ends after the read limit because the write rate came out as 0. TasksMax=1024 was
    // not in the request; it is the default.
    EXPECT_TRUE(fileText("/etc/systemd/system/tamrel-web.slice")
                    .ends_with("MemoryMax=512M\nCPUQuota=150%\nTasksMax=1024\n"
                               "IOReadBandwidthMax=/ 3145728\n"));
    EXPECT_EQ(limitsCache()["web"]["io_read_mbps"], 3);
    EXPECT_EQ(limitsCache()["web"]["io_write_mbps"], 0);

    r = client->post("/api/v1/slices", {{"cpu_quota_percent", 150}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"field \"username\" is required"})");
    // The account is a valid customer, so the answer can only come from the range check. The
    // message names both the given value and the highest one accepted.
    r = client->post("/api/v1/slices", {{"username", "web"}, {"tasks_max", 99999999}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid tasks_max: 99999999 exceeds 4194304"})");
}

TEST_F(CustomerSliceTest, FailedStartIsNotReportedAsSuccess) {
    size_t before = systemctlCalls().size();
    std::filesystem::create_directories("/run/sandbox/units");
    // Matches the start of this one slice, so the daemon-reload before it still succeeds and shows
    // up in the recorded calls.
    injectSystemctlFailure("start tamrel-quiet.slice");
    HttpResponse r = client->post("/api/v1/customers/quiet/slice", {{"tasks_max", 10}});
    EXPECT_EQ(r.status, 500);
    // The raw strings need the delimiter x because the expected text itself contains )" after
    // "(injected).", which would end a plain raw string too early.
    EXPECT_EQ(r.body,
              R"x({"error":"start slice: exit status 1 (Job for tamrel-quiet.slice.service )x"
              R"x(failed (injected).)"})x");
    EXPECT_THAT(callsSince(before), ElementsAre("daemon-reload", "start tamrel-quiet.slice"));
    // The unit holds the new limits, and so does the cache.
    EXPECT_EQ(limitsCache()["quiet"]["tasks_max"], 10);

    // Unchanged limits only start the slice, which still fails.
    r = client->post("/api/v1/slices", {{"username", "quiet"}, {"tasks_max", 10}});
    EXPECT_EQ(r.status, 500);
    // With the injected failure gone the very same request succeeds, so a failed start leaves
    // nothing behind that blocks a later try.
    std::filesystem::remove(systemctlFailPath);
    r = client->post("/api/v1/slices", {{"username", "quiet"}, {"tasks_max", 10}});
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(CustomerSliceTest, DeleteRemovesUnitAndCacheEntry) {
    // An empty object is a valid request and creates the slice with default limits. The unit and
    // the cache entry must both exist, or the checks after the delete would prove nothing.
    ASSERT_EQ(client->post("/api/v1/customers/web/slice", Json::object()).status, 200);
    ASSERT_TRUE(limitsCache().contains("web"));
    size_t before = systemctlCalls().size();
    HttpResponse r = client->del("/api/v1/customers/web/slice");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The slice is stopped while systemd still knows its unit; the reload comes last, so that
    // systemd forgets the deleted file.
    EXPECT_THAT(callsSince(before), ElementsAre("stop tamrel-web.slice", "daemon-reload"));
    EXPECT_FALSE(std::filesystem::exists("/etc/systemd/system/tamrel-web.slice"));
    EXPECT_FALSE(limitsCache().contains("web"));

    // Without a slice, and for an account already deleted, it still answers ok.
    std::filesystem::remove(runtimes::sliceLimitsCachePath);
    EXPECT_EQ(client->del("/api/v1/customers/ghost/slice").body, R"({"ok":true})");
    // Deleting from a cache that does not exist still writes one, as an empty object, so later
    // readers find valid JSON.
    EXPECT_EQ(fileText(runtimes::sliceLimitsCachePath), "{}");
}

TEST_F(CustomerSliceTest, OldSchemeUnits) {
    // A unit under the former name, customer-<user>.slice. Both the lookup and the delete have to
    // find it under that name, or customers set up earlier would seem to have no slice.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/systemd/system/customer-web.slice", "[Slice]\n", 0644));
    HttpResponse r = client->get("/api/v1/slices/web");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["slice"], "customer-web.slice");
    r = client->del("/api/v1/slices/web");
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Slice removed"})");
    EXPECT_FALSE(std::filesystem::exists("/etc/systemd/system/customer-web.slice"));
    // It is the form of the name that is refused here, not the missing account: deleting "ghost",
    // which has no account either, answers ok.
    EXPECT_EQ(client->del("/api/v1/slices/a.b").body, R"({"error":"invalid username"})");
}

TEST_F(CustomerSliceTest, ConcurrentRequestsKeepEveryCacheEntry) {
    std::vector<std::jthread> requests;
    for (int i = 0; i < 6; ++i) {
        requests.emplace_back([i] {
            // Each thread has a client of its own instead of sharing the suite's, so the requests
            // can overlap.
            HttpClient own(agent->baseUrl(), agent->token());
            HttpResponse r = own.post(fmt::format("/api/v1/customers/busy{}/slice", i),
                                      {{"tasks_max", 100 + i}});
            EXPECT_EQ(r.status, 200) << r.body;
        });
    }
    // Destroying a jthread joins it, so this line waits for all six answers. Without it the cache
    // would be read while requests are still being handled.
    requests.clear();
    Json cache = limitsCache();
    for (int i = 0; i < 6; ++i) {
        // All entries live in one file, so two unguarded updates could each write back a copy
        // lacking the other's entry. The values differ per user (busy3 gets 103), which also
        // reveals an entry that took another request's limits.
        EXPECT_EQ(cache[fmt::format("busy{}", i)]["tasks_max"], 100 + i) << cache.dump();
    }
}

TEST_F(CustomerSliceTest, AccountsTheAgentDoesNotManageAreRefused) {
    size_t before = systemctlCalls().size();
    std::string cacheBefore = fileText(runtimes::sliceLimitsCachePath);
    for (const char* user : {"root", "www-data", "dbsvc"}) {
        std::string base = std::string("/api/v1/customers/") + user;
        // The list is evaluated from left to right, so each account is tried on both route
        // families, with a create before each delete.
        std::vector<HttpResponse> answers = {
            client->post(base + "/slice", {{"tasks_max", 1}}),
            client->del(base + "/slice"),
            client->get(base + "/slice-metrics"),
            client->post("/api/v1/slices", {{"username", user}}),
            client->del(std::string("/api/v1/slices/") + user),
            client->get(std::string("/api/v1/slices/") + user),
        };
        for (const HttpResponse& r : answers) {
            EXPECT_EQ(r.status, 403) << user << ": " << r.body;
            EXPECT_THAT(r.json()["error"].get<std::string>(),
                        HasSubstr(std::string("user ") + user +
                                  " is not a customer account managed by this agent"));
        }
        EXPECT_FALSE(
            std::filesystem::exists(std::string("/etc/systemd/system/tamrel-") + user + ".slice"));
    }
    // An empty call record shows that the refusal comes before any work. The file check alone
    // could not tell, since a unit made by one request might be gone again after the delete that
    // follows it.
    EXPECT_THAT(callsSince(before), IsEmpty());
    EXPECT_EQ(fileText(runtimes::sliceLimitsCachePath), cacheBefore);

    // A name with no account yet gets its slice: the panel may set limits before the account.
    HttpResponse missing = client->post("/api/v1/customers/ghost/slice", Json::object());
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, R"({"ok":true,"user":"ghost"})");
    HttpResponse created = client->post("/api/v1/slices", {{"username", "phantom"}});
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.body, R"({"data":null,"error":null,"message":"Slice created"})");
    for (const char* user : {"ghost", "phantom"}) {
        EXPECT_THAT(fileText(std::string("/etc/systemd/system/tamrel-") + user + ".slice"),
                    HasSubstr("MemoryMax=2048M"))
            << user;
    }
    // Reading and writing treat a malformed name differently: setting limits is an error, while
    // the metrics below answer 200 with available set to false, as for a slice without data.
    HttpResponse dotted = client->post("/api/v1/customers/a.b/slice", Json::object());
    EXPECT_EQ(dotted.status, 500);
    EXPECT_EQ(dotted.body, R"({"error":"invalid username"})");
    HttpResponse dottedMetrics = client->get("/api/v1/customers/a.b/slice-metrics");
    EXPECT_EQ(dottedMetrics.status, 200);
    EXPECT_EQ(dottedMetrics.json()["available"], false);
}

TEST_F(CustomerSliceTest, ServiceLoadFromTheCgroupTree) {
    // Has to run before cgroup.controllers is written: that file at the root of the tree is what
    // marks it as cgroup v2. Its absence gives an empty list and a message, not an error.
    HttpResponse r = client->get("/api/v1/system/service-load");
    EXPECT_EQ(r.body, R"({"data":[],"error":null,"message":"cgroup v2 not available"})");

    writeFixture("cgroup.controllers", "cpu io memory pids\n");
    writeFixture("system.slice/nginx.service/memory.current", "1000\n");
    writeFixture("system.slice/nginx.service/cpu.stat", "usage_usec 10\n");
    // Lies one slice deeper than nginx.service, so it is counted only if the walk goes down into
    // nested slices, and it is recognised as a database despite the instance part "@15-main".
    writeFixture("system.slice/system-postgresql.slice/postgresql@15-main.service/memory.current",
                 "4000\n");
    writeFixture("system.slice/cron.service/memory.current", "16\n");
    writeFixture("tamrel.slice/memory.current", "5000\n");
    r = client->get("/api/v1/system/service-load");
    ASSERT_EQ(r.status, 200);
    Json answer = r.json();
    EXPECT_EQ(answer["message"], "OK");
    // A vector keeps the order of the answer, so the comparison checks that too. The web sum is
    // 1000 from nginx plus 5000 from tamrel.slice.
    std::vector<std::pair<std::string, std::int64_t>> memory;
    for (const Json& load : answer["data"]) {
        memory.emplace_back(load["category"], load["mem_bytes"]);
        // usage_usec is a running total, and a single reading of it gives no rate, hence 0 even
        // for nginx with its 10 microseconds.
        EXPECT_EQ(load["cpu_pct"], 0.0);
        EXPECT_EQ(load["share_pct"], 0.0);
    }
    // tamrel.slice, the parent of every customer slice, counts as web.
    EXPECT_EQ(memory, (std::vector<std::pair<std::string, std::int64_t>>{
                          {"web", 6000}, {"db", 4000}, {"other", 16}}));
}

}  // namespace
}  // namespace tamrel::test

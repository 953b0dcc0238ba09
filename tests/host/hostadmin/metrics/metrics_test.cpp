// The metrics route over the sandbox's own /proc and df, and with every source broken: bind
// mounts over the /proc files (with a file whose every read fails: the memory of the sandbox's
// first process at address 0) and over df stand for a host where they cannot be read.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/host/cpu_cores.hpp"
#include "hostadmin/metrics/host_readings.hpp"
#include "support/agent_process.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

Json metricsOf(const AgentProcess& agent) {
    HttpClient client(agent.baseUrl(), agent.token());
    HttpResponse res = client.get("/api/v1/system/metrics");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["error"], nullptr);
    EXPECT_EQ(res.json()["message"], "OK");
    return res.json()["data"];
}

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(Metrics, AnswersTheSandboxsFigures) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    const std::int64_t uptimeBefore = hostadmin::readUptime();
    const Json data = metricsOf(agent);

    EXPECT_EQ(keysOf(data), (std::vector<std::string>{"collected_at", "cpu", "memory", "disk",
                                                      "load", "uptime_seconds"}));
    EXPECT_TRUE(data["collected_at"].get<std::string>().find('T') == 10) << data;
    EXPECT_EQ(data["cpu"]["cores"], host::cpuCores());
    const double usage = data["cpu"]["usage_pct"];
    EXPECT_TRUE(usage >= 0 && usage <= 100) << usage;

    auto mem = hostadmin::readMemInfo();
    ASSERT_TRUE(mem);
    EXPECT_EQ(data["memory"]["total_bytes"], mem->Total);
    EXPECT_EQ(keysOf(data["memory"]), keysOf(toJson(*mem)));

    // The filesystems df reports here, in its order.
    auto disks = hostadmin::readDiskUsage({});
    ASSERT_TRUE(disks && !disks->empty());
    ASSERT_EQ(data["disk"].size(), disks->size()) << data["disk"];
    for (size_t i = 0; i < disks->size(); ++i) {
        EXPECT_EQ(data["disk"][i]["mount_point"], (*disks)[i].MountPoint);
        EXPECT_EQ(data["disk"][i]["total_bytes"], (*disks)[i].Total);
    }

    EXPECT_EQ(keysOf(data["load"]), (std::vector<std::string>{"load1", "load5", "load15"}));
    EXPECT_GE(data["uptime_seconds"].get<std::int64_t>(), uptimeBefore);
    EXPECT_LE(data["uptime_seconds"].get<std::int64_t>(), hostadmin::readUptime());
}

TEST(Metrics, UnreadableSourcesLeaveTheirPartsEmptyAndTheAnswerStands) {
    // A /proc/stat whose cpu line is short fails every sample, so the figure stays at its start.
    shell(
        "printf 'cpu  1 2 3 4 5 6\\n' >/tmp/stat && "
        "printf '#!/bin/sh\\nexit 1\\n' >/tmp/df && chmod +x /tmp/df && "
        "mount --bind /tmp/stat /proc/stat && mount --bind /proc/1/mem /proc/meminfo && "
        "mount --bind /proc/1/mem /proc/loadavg && mount --bind /proc/1/mem /proc/uptime && "
        "mount --bind /tmp/df \"$(command -v df)\"");
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    const Json data = metricsOf(agent);
    shell(
        "umount /proc/stat /proc/meminfo /proc/loadavg /proc/uptime && "
        "umount \"$(command -v df)\"");

    EXPECT_EQ(data["cpu"], Json({{"usage_pct", 0.0}, {"cores", host::cpuCores()}}));
    EXPECT_EQ(data["memory"], toJson(hostadmin::MemMetrics{}));
    EXPECT_EQ(data["disk"], nullptr);
    EXPECT_EQ(data["load"], Json({{"load1", 0.0}, {"load5", 0.0}, {"load15", 0.0}}));
    EXPECT_EQ(data["uptime_seconds"], 0);
    for (const char* warning :
         {"failed to read meminfo", "failed to read disk usage", "failed to read loadavg"}) {
        EXPECT_TRUE(agent.waitForLog(warning, std::chrono::milliseconds(0))) << warning;
    }
}

}  // namespace
}  // namespace tamrel::test

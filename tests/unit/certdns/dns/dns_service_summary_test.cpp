#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certdns/dns/dns_settings.hpp"
#include "core/exec/recording_runner.hpp"

namespace tamrel::certdns {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args isActive = {"systemctl", "is-active", "pdns"};
const Args listZones = {"pdnsutil", "list-all-zones"};
const Args version = {"pdnsutil", "--version"};

exec::RunResult says(std::string out) {
    return exec::RunResult{.exitCode = 0, .out = std::move(out)};
}

TEST(DNSServiceSummary, CountsTheZonesAndTakesTheVersionWordAndShowsFailuresAsNothing) {
    {
        exec::RecordingRunner recorder;
        recorder.answer(isActive, says("active\n"));
        recorder.answer(listZones, says("example.test.\nexample.org.\n"));
        recorder.answer(version, says("pdnsutil 4.7.3\n"));
        const DNSServiceSummary summary = readDNSServiceSummary();
        EXPECT_TRUE(summary.active);
        EXPECT_EQ(summary.zoneCount, "2");
        EXPECT_EQ(summary.version, "4.7.3");
        EXPECT_EQ(recorder.calls(), (Calls{isActive, listZones, version}));
        EXPECT_EQ(dumpJson(toJson(summary)),
                  R"({"service_active":true,"zone_count":"2","version":"4.7.3"})");
    }
    exec::RecordingRunner recorder;
    recorder.answer(isActive, exec::RunResult{.exitCode = 3, .out = "inactive\n"});
    recorder.answer({"pdnsutil"}, exec::RunResult{.exitCode = 1, .out = "zones\n"});
    const DNSServiceSummary summary = readDNSServiceSummary();
    EXPECT_FALSE(summary.active);
    EXPECT_EQ(summary.zoneCount, "0");
    EXPECT_EQ(summary.version, "");
}

TEST(DNSServiceSummary, APIAccessAnswerKeys) {
    EXPECT_EQ(dumpJson(toJson(PDNSAPIAccess{.url = "http://127.0.0.1:8081", .key = "k"})),
              R"({"pdns_api_url":"http://127.0.0.1:8081","pdns_api_key":"k"})");
}

}  // namespace
}  // namespace tamrel::certdns

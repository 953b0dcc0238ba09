// Counting the scanner's report by severity: case, fix state, the first five critical ids; the
// scanner's run with the programs recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/system_account.hpp"
#include "runtimes/containers/container_scan.hpp"
#include "runtimes/containers/container_tools.hpp"

namespace tamrel::runtimes {
namespace {

// Builds small scanner reports as JSON text and checks how they are counted by severity, listed
// and written back as JSON. Each test gives only an id, a severity and a fix state; match() makes
// one entry of them and report() joins the entries into a document. Most tests hand that text
// straight to countGrypeMatches, while the last one sends it through runImageScan with a
// RecordingRunner standing in for the programs. The recorder is never passed on, so it has to
// exist, with its answer set, before the scan starts.
std::string match(std::string_view id, std::string_view severity, std::string_view fixState) {
    // Doubled braces are fmt's escape for a literal brace and each {} takes an argument. The
    // arguments go in unescaped, so a quote or backslash in one would break the JSON.
    return fmt::format(R"({{"vulnerability":{{"id":"{}","severity":"{}","fix":{{"state":"{}"}}}},)"
                       R"("artifact":{{"name":"openssl"}}}})",
                       id, severity, fixState);
}

// An empty vector gives {"matches":[],"source":{}}, still a well-formed report.
std::string report(const std::vector<std::string>& matches) {
    return fmt::format(R"({{"matches":[{}],"source":{{}}}})", fmt::join(matches, ","));
}

TEST(ContainerScan, CountsBySeverityAnyCase) {
    auto scan = countGrypeMatches(
        report({match("CVE-1", "Critical", "fixed"), match("CVE-2", "critical", "not-fixed"),
                match("CVE-3", "High", "fixed"), match("CVE-4", "Unknown", ""),
                match("CVE-5", "", ""), match("CVE-6", "medium", ""), match("CVE-7", "LOW", ""),
                match("CVE-8", "Negligible", ""), match("CVE-2", "critical", "wont-fix")}));
    ASSERT_TRUE(scan);
    // Three criticals are counted because CVE-2 appears twice and repeats are not merged. CVE-4
    // and the empty severity of CVE-5 make unknown 2. Only CVE-1 is both critical and "fixed", so
    // fixable_critical is 1 although the high CVE-3 has a fix too.
    EXPECT_EQ(toJson(*scan).dump(),
              R"({"critical":3,"high":1,"medium":1,"low":1,"negligible":1,"unknown":2,)"
              R"("fixable_critical":1,"top":["CVE-1","CVE-2","CVE-2"]})");
}

TEST(ContainerScan, TopHoldsTheFirstFiveCriticalIds) {
    std::vector<std::string> matches{match("CVE-H", "High", "fixed")};
    // Seven criticals follow one high match: the count must reach 7 while the id list stops at 5
    // and skips CVE-H.
    for (int i = 1; i <= 7; ++i) matches.push_back(match(fmt::format("CVE-{}", i), "CRITICAL", ""));
    auto scan = countGrypeMatches(report(matches));
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->critical, 7);
    EXPECT_THAT(scan->top, ::testing::ElementsAre("CVE-1", "CVE-2", "CVE-3", "CVE-4", "CVE-5"));
}

TEST(ContainerScan, NoCriticalMatchLeavesTopOut) {
    // An empty list, an absent key and a null all count as a successful scan with no matches.
    for (std::string_view text : {R"({"matches":[]})", "{}", R"({"matches":null})"}) {
        auto scan = countGrypeMatches(text);
        ASSERT_TRUE(scan) << text;
        EXPECT_FALSE(toJson(*scan).contains("top")) << text;
        EXPECT_EQ(toJson(*scan)["critical"], 0);
    }
    auto high = countGrypeMatches(report({match("CVE-3", "High", "fixed")}));
    ASSERT_TRUE(high);
    EXPECT_FALSE(toJson(*high).contains("top"));
}

TEST(ContainerScan, OutputThatIsNotJsonFails) {
    auto scan = countGrypeMatches("failed to fetch image\n");
    ASSERT_FALSE(scan);
    EXPECT_THAT(scan.error().text(), ::testing::StartsWith("parse grype output: "));
}

// The scanner runs once, as its own account and never as root, and its report is counted only
// when it succeeded.
TEST(ContainerScan, ScanRunsTheScannerOnceAsItsAccountAndCountsItsReport) {
    const host::UserAccount account{.name = scannerAccountName, .uid = 990, .gid = 990};
    // The expected command is the account's prefix followed by the scanner's own arguments, with
    // "registry:" put before the image name.
    std::vector<std::string> scan = host::runAsAccount(account);
    scan.insert(scan.end(), {grypeProgram(), "registry:alpine:3.19", "-o", "json", "--quiet"});
    exec::RecordingRunner grype;
    grype.answer({scan.front()},
                 exec::RunResult{.exitCode = 0, .out = report({match("CVE-1", "High", "")})});
    auto counted = runImageScan(account, {}, "alpine:3.19");
    ASSERT_TRUE(counted) << counted.error().text();
    EXPECT_EQ(counted->high, 1);
    EXPECT_EQ(grype.calls(), (std::vector<std::vector<std::string>>{scan}));

    // A failed scan is not read, whatever it printed.
    grype.answer({scan.front()},
                 exec::RunResult{.exitCode = 1, .out = report({}), .err = "db update failed"});
    auto failed = runImageScan(account, {}, "alpine:3.19");
    ASSERT_FALSE(failed);
    // The error names the exit status alone; neither the report nor the text on stderr gets into
    // it.
    EXPECT_EQ(failed.error().text(), "grype scan: exit status 1");

    // Here the program does not start at all, so the runner's own error is passed on behind the
    // same "grype scan: " prefix.
    grype.answer({scan.front()}, std::unexpected(Error("start \"setpriv\": not found")));
    failed = runImageScan(account, {}, "alpine:3.19");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "grype scan: start \"setpriv\": not found");
}

}  // namespace
}  // namespace tamrel::runtimes

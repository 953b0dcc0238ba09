// One site's health report from a scratch log tree and pool file, with systemctl and repquota
// under the recording runner, and its answer's keys and value types.
#include "sitetools/reports/site_diagnosis.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Serves both as the key of the prepared answer and as the expected call, so the two cannot drift
// apart.
const Args repquota = {"repquota", "-u", "/"};

class SiteDiagnosisTest : public ::testing::Test {
  protected:
    // Declared before pool, whose initializer uses it. The path in pool names a file that does not
    // exist until a test writes it.
    test::TempDir logs;
    std::string pool = logs / "pool.conf";
};

TEST_F(SiteDiagnosisTest, ReadsTheLogsTheMasterAndTheQuota) {
    // Logs lie in a directory named after the user; the access log also carries the domain in its
    // name.
    logs.write("alice/php_errors.log",
               "[15-Dec-2026 03:00:01 UTC] PHP Fatal error:  Uncaught Error in /x.php:1\n");
    logs.write("alice/shop.test.access.log",
               "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 1 \"-\" \"-\" 1\n"
               "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 503 1 \"-\" \"-\" 1\n");
    logs.write("alice/php_slow.log", "script_filename = /var/www/customers/alice/a.php\n");
    // This file makes the report ask systemctl; the next test leaves it out and sees no such call.
    logs.write("pool.conf", "[alice]\n");
    // The recorder is not passed to diagnoseSite, so it must exist before the call to catch the
    // commands.
    exec::RecordingRunner recorder;
    recorder.answer({"systemctl", "is-active"}, exec::RunResult{.exitCode = 0, .out = "active\n"});
    // The row reads used 2048, soft 0, hard 4096, then the inodes 10, 0 and 100; the limit
    // expected below is the hard value.
    recorder.answer(repquota,
                    exec::RunResult{.exitCode = 0, .out = "alice -- 2048 0 4096 10 0 100\n"});

    SiteDiagnosticsResult result = diagnoseSite("alice", "shop.test", logs.path(), pool);
    EXPECT_TRUE(result.fpmUnitExists);
    EXPECT_TRUE(result.fpmActive);
    EXPECT_EQ(result.phpFatalCount, 1);
    EXPECT_EQ(result.httpLines, 2);
    // One of the two access lines has status 503.
    EXPECT_EQ(result.http5xxCount, 1);
    EXPECT_EQ(result.slowlogLast, "/var/www/customers/alice/a.php");
    EXPECT_TRUE(result.diskQuotaActive);
    EXPECT_EQ(result.diskLimitKB, 4096);
    auto calls = recorder.calls();
    // Stops the test before the calls are indexed, and prints them if the number is wrong.
    ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
    // Only the first two words are compared; the rest of the command is left open.
    EXPECT_EQ(Args(calls[0].begin(), calls[0].begin() + 2), (Args{"systemctl", "is-active"}));
    EXPECT_EQ(calls[1], repquota);
}

// Nothing to read: no pool (systemctl is not asked), no logs, a failed repquota; every key is
// answered with its zero value and the sample list as null.
TEST_F(SiteDiagnosisTest, NothingFoundAnswersEveryKey) {
    exec::RecordingRunner recorder;
    // Neither the pool file nor a log directory for bob exists, and this failure takes away the
    // quota too.
    recorder.answer(repquota, exec::RunResult{.exitCode = 2, .err = "no quota\n"});
    Json answer = toJson(diagnoseSite("bob", "shop.test", logs.path(), pool));
    // The whole object is compared, so a missing or an additional key fails as well as a wrong
    // value.
    EXPECT_EQ(answer, (Json{{"fpm_unit_exists", false},
                            {"fpm_active", false},
                            {"php_fatal_count", 0},
                            {"php_fatal_last", ""},
                            {"php_fatal_sample", nullptr},
                            {"http_5xx_count", 0},
                            {"http_lines", 0},
                            {"slowlog_count", 0},
                            {"slowlog_last", ""},
                            {"disk_quota_active", false},
                            {"disk_used_kb", 0},
                            {"disk_limit_kb", 0},
                            {"inode_used", 0},
                            {"inode_limit", 0}}));
    // The quota is asked for even when nothing else is found.
    EXPECT_EQ(recorder.calls(), (Calls{repquota}));

    SiteDiagnosticsResult sampled;
    sampled.phpFatalSample = std::vector<std::string>{"PHP Fatal error: x"};
    // Once set, the sample is answered as an array, even with a single line; the braces around one
    // string build a Json array of one element.
    EXPECT_EQ(toJson(sampled)["php_fatal_sample"], (Json{"PHP Fatal error: x"}));
}

}  // namespace
}  // namespace tamrel::sitetools

// The site health report's readings of the PHP error log, the access log, the slow log and the
// quota report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitetools/reports/site_diagnostics.hpp"

namespace tamrel::sitetools {
namespace {

using Lines = std::vector<std::string>;

// Keep n to one digit, since it is appended to "0" to form the seconds. It also ends the line, so
// different n give different lines.
std::string fatal(int n) {
    return "[15-Dec-2026 03:00:0" + std::to_string(n) +
           " UTC] PHP Fatal error:  Uncaught Error in /x.php:" + std::to_string(n);
}

TEST(SiteDiagnostics, FatalErrorsCountedAndSampled) {
    SiteDiagnosticsResult twelve;
    // Twelve equal lines are all counted but sampled once, and the blanks around them are trimmed.
    countPHPFatals(Lines(12, "  " + fatal(1) + "  "), twelve);
    EXPECT_EQ(twelve.phpFatalCount, 12);
    EXPECT_EQ(twelve.phpFatalSample, Lines{fatal(1)});
    EXPECT_EQ(twelve.phpFatalLast, fatal(1));

    // The warning is not counted; six fatal errors and one parse error make 7.
    Lines seven = {"PHP Warning:  ignored"};
    for (int i = 1; i <= 6; ++i) seven.push_back(fatal(i));
    seven.push_back("PHP Parse error: syntax error in /y.php");
    SiteDiagnosticsResult result;
    countPHPFatals(seven, result);
    EXPECT_EQ(result.phpFatalCount, 7);
    // The sample runs from the newest line back and stops at five, so fatal(2) and fatal(1) drop
    // out.
    EXPECT_EQ(result.phpFatalSample, (Lines{"PHP Parse error: syntax error in /y.php", fatal(6),
                                            fatal(5), fatal(4), fatal(3)}));
    EXPECT_EQ(result.phpFatalLast, "PHP Parse error: syntax error in /y.php");

    SiteDiagnosticsResult none;
    countPHPFatals({}, none);
    // Without a fatal error the sample stays unset and is answered as null, not as an empty array.
    EXPECT_EQ(toJson(none)["php_fatal_sample"], nullptr);
    EXPECT_EQ(toJson(none)["php_fatal_last"], "");
}

TEST(SiteDiagnostics, LongFatalLinesCutAt300Bytes) {
    // The opening text has 17 bytes, and 17 + 283 puts the end of head exactly at the limit.
    std::string head = "PHP Fatal error: " + std::string(283, 'a');
    ASSERT_EQ(head.size(), 300u);
    SiteDiagnosticsResult result;
    // The two lines differ only after byte 300. Duplicates are found after the cut, so both are
    // counted but one sample remains.
    countPHPFatals({head + std::string(100, 'b'), head + std::string(100, 'c')}, result);
    EXPECT_EQ(result.phpFatalCount, 2);
    ASSERT_TRUE(result.phpFatalSample);
    ASSERT_EQ(result.phpFatalSample->size(), 1u);
    EXPECT_EQ((*result.phpFatalSample)[0], head + "…");
    // The limit is in bytes and leaves out the ellipsis, which takes three bytes in UTF-8: 300 +
    // 3.
    EXPECT_EQ((*result.phpFatalSample)[0].size(), 303u);
}

TEST(SiteDiagnostics, AccessAndSlowLogs) {
    SiteDiagnosticsResult result;
    Lines access(118, R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 1 "-" "-" 1)");
    access.push_back(R"(1.2.3.4 - - [t] "GET /a HTTP/1.1" 502 1 "-" "-" 1)");
    access.push_back(R"(1.2.3.4 - - [t] "GET /b HTTP/1.1" 404 1 "-" "-" 1)");
    count5xxAnswers(access, result);
    EXPECT_EQ(result.httpLines, 120);
    // Of the 120 lines only the 502 counts; the 404 is an error of the client.
    EXPECT_EQ(result.http5xxCount, 1);

    countSlowScripts(
        {"[15-Dec-2026 03:00:01]  [pool web1] pid 10",
         "script_filename = /var/www/customers/web1/public_html/a.php",
         "[0x00007f] sleep() /a.php:3", "script_filename = /b.php", "script_filename =  /c.php  "},
        result);
    // Each script_filename line counts, not each bracketed header: there are three of the former
    // and one of the latter. The last name is trimmed.
    EXPECT_EQ(result.slowlogCount, 3);
    EXPECT_EQ(result.slowlogLast, "/c.php");
}

TEST(SiteDiagnostics, RepquotaMappings) {
    // The row of web10 stands before that of web1, so a match by prefix would pick the wrong
    // numbers. The user "web" below must match no row for the same reason.
    const std::string report =
        "*** Report for user quotas on device /dev/vda1\n"
        "User            used    soft    hard  grace    used  soft  hard  grace\n"
        "web10     --   999999       0       0             99     0     0\n"
        "web1      --     2048       0       0             10     0     0\n"
        "over      +-   2100000 1048576 2097152  6days     40     50     60\n"
        "short     --      512    1024\n"
        "two       --      512    1024   2048\n";
    struct Case {
        const char* user;
        bool active;
        std::int64_t used, limit, inodes, inodeLimit;
    };
    // The limits are the hard values: for "over" 2097152 and not the soft 1048576. A row needs
    // three numbers after the flags to count, so "short" with two is ignored, while "two" gives
    // its disk values and leaves the inodes at 0.
    const Case cases[] = {
        {"web1", true, 2048, 0, 10, 0},
        {"over", true, 2100000, 2097152, 40, 60},  // the grace period is skipped
        {"short", false, 0, 0, 0, 0},
        {"two", true, 512, 2048, 0, 0},
        {"web", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SiteDiagnosticsResult r;
        applyRepquotaReport(report, c.user, r);
        EXPECT_EQ(r.diskQuotaActive, c.active) << c.user;
        EXPECT_EQ(r.diskUsedKB, c.used) << c.user;
        EXPECT_EQ(r.diskLimitKB, c.limit) << c.user;
        EXPECT_EQ(r.inodeUsed, c.inodes) << c.user;
        EXPECT_EQ(r.inodeLimit, c.inodeLimit) << c.user;
    }
}

}  // namespace
}  // namespace tamrel::sitetools

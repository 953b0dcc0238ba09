// Traffic totals: which lines count and what they add, a file with an over-long line that
// contributes nothing, and a customer's logs summed into the answer.
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "sitetools/reports/traffic.hpp"
#include "sitetools/reports/traffic_collect.hpp"
#include "support/file_with.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

// Tests the traffic count at three levels that build on each other: the two numbers taken from one
// log line, the totals of one open file, and the sum over a customer's directory as JSON. A
// bodyBytes of -1 marks a line that does not count, while a missing or bad request length merely
// becomes 0. A file with an over-long line is an error at file level, and the directory sum passes
// over that file and goes on.
TEST(Traffic, FieldsOfALine) {
    struct Case {
        const char* line;
        std::int64_t bodyBytes;
        std::int64_t requestLength;
    };
    const Case cases[] = {
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 5120 "-" "Mozilla/5.0" 431)", 5120, 431},
        // The plain combined format: nothing received.
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 5120 "-" "Mozilla/5.0")", 5120, 0},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 304 - "-" "-" 200)", 0, 200},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 5120)", 5120, 5120},  // last word is the bytes
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 12 "-" "-" -50)", 12, 0},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 -12 "-" "-" 5)", -1, 0},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200 12k "-" "-" 5)", -1, 0},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1" 200)", -1, 0},
        {R"(1.2.3.4 - - [t] "GET / HTTP/1.1"200 1 2)", -1, 0},
        {"no quotes 200 1 2", -1, 0},
    };
    for (const Case& c : cases) {
        TrafficFields got = extractTrafficFields(c.line);
        EXPECT_EQ(got.bodyBytes, c.bodyBytes) << c.line;
        // The requestLength of a row with bodyBytes -1 is not compared, so the 0 written there
        // promises nothing.
        if (got.bodyBytes >= 0) {
            EXPECT_EQ(got.requestLength, c.requestLength) << c.line;
        }
    }
}

TEST(Traffic, FileTotals) {
    // Three of the five lines count: the junk and the empty line are passed over, and the last
    // line counts without a closing newline.
    fs::UniqueFd fd = test::fileWith(
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 100 \"-\" \"-\" 10\r\n"
        "junk\n"
        "\n"
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 - \"-\" \"-\" 20\n"
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 9223372036854775807 \"-\" \"-\" 1");
    auto totals = parseAccessLog(fd.get(), "/logs/a.access.log");
    ASSERT_TRUE(totals) << totals.error().text();
    EXPECT_EQ(totals->requests, 3);
    // 10 + 20 + 1; the 10 is followed by a carriage return, which must not spoil the number.
    EXPECT_EQ(totals->inboundBytes, 31);
    // 100 + 0 + the largest 64-bit value would overflow, so the sum stays at that maximum.
    EXPECT_EQ(totals->outboundBytes, std::numeric_limits<std::int64_t>::max());  // stops
}

TEST(Traffic, LineOverOneMiBFailsTheWholeFile) {
    std::string line = "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 100 \"-\" \"-\" 10\n";
    // The text around the run of letters is 8 + 17 = 25 bytes long, which brings the line to
    // exactly 1048576 bytes without its newline.
    std::string exact = "x \"GET /" + std::string((1 << 20) - 25, 'a') + "\" 200 1 \"-\" \"-\" 1";
    ASSERT_EQ(exact.size(), size_t{1} << 20);
    fs::UniqueFd fits = test::fileWith(line + exact + "\n" + line);
    auto totals = parseAccessLog(fits.get(), "/logs/a.access.log");
    ASSERT_TRUE(totals) << totals.error().text();
    EXPECT_EQ(totals->requests, 3);

    // One more byte before the newline passes the limit. The two good lines around it do not save
    // the file.
    fs::UniqueFd tooLong = test::fileWith(line + exact + "a\n" + line);
    totals = parseAccessLog(tooLong.get(), "/logs/a.access.log");
    ASSERT_FALSE(totals);
    EXPECT_EQ(totals.error().text(), "scan /logs/a.access.log: line too long");
}

// Only the customer's regular access logs with a single name count, and a log that cannot be
// read adds nothing; the answer's keys are pinned.
TEST(Traffic, CustomerTotalsOverTheAccessLogs) {
    test::TempDir logs;
    const std::string line = "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 100 \"-\" \"-\" 10\n";
    logs.write("shop/a.test.access.log", line);
    logs.write("shop/b.test.access.log", line + line);
    logs.write("shop/a.test.error.log", line);
    // The good first line would raise the sum to four requests if the part before the over-long
    // line were kept.
    logs.write("shop/long.test.access.log", line + std::string((1 << 20) + 1, 'x') + "\n");
    logs.write("other/c.test.access.log", line);
    std::filesystem::create_symlink(logs / "other/c.test.access.log",
                                    logs / "shop/linked.test.access.log");
    // A hard link is a regular file to the file system, so its link count has to give it away; the
    // symlink above is caught by its type.
    std::filesystem::create_hard_link(logs / "other/c.test.access.log",
                                      logs / "shop/hard.test.access.log");

    // One line from a.test and two from b.test: 3 × 10 bytes in and 3 × 100 out.
    EXPECT_EQ(toJson(collectTraffic("shop", logs.path())),
              (Json{{"inbound_bytes", 30}, {"outbound_bytes", 300}, {"requests", 3}}));
    // A customer without a log directory gets zeros, not an error.
    EXPECT_EQ(toJson(collectTraffic("nobody", logs.path())),
              (Json{{"inbound_bytes", 0}, {"outbound_bytes", 0}, {"requests", 0}}));
}

}  // namespace
}  // namespace tamrel::sitetools

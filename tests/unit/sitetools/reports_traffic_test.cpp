// Traffic totals: which lines count and what they add, and a file with an over-long line that
// contributes nothing.
#include <unistd.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "sitetools/reports/traffic.hpp"
#include "support/file_with.hpp"

namespace tamrel::sitetools {
namespace {

// Follows the numbers of an access log from a single line to the totals of an open file. A line
// whose body size cannot be read yields -1 and adds nothing to the totals, whereas one over-long
// line turns the whole file into an error.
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
        // Rows that expect -1 stop here, since the request length of a line that does not count is
        // left open.
        if (got.bodyBytes >= 0) {
            EXPECT_EQ(got.requestLength, c.requestLength) << c.line;
        }
    }
}

TEST(Traffic, FileTotals) {
    // The carriage return, the two lines without fields, the dash as size and the missing final
    // newline are each a case of their own; three requests remain.
    fs::UniqueFd fd = test::fileWith(
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 100 \"-\" \"-\" 10\r\n"
        "junk\n"
        "\n"
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 - \"-\" \"-\" 20\n"
        "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 9223372036854775807 \"-\" \"-\" 1");
    auto totals = parseAccessLog(fd.get(), "/logs/a.access.log");
    ASSERT_TRUE(totals) << totals.error().text();
    EXPECT_EQ(totals->requests, 3);
    EXPECT_EQ(totals->inboundBytes, 31);
    // Adding 100 to the largest value would overflow a signed integer, so the total is held at the
    // maximum.
    EXPECT_EQ(totals->outboundBytes, std::numeric_limits<std::int64_t>::max());  // stops
}

TEST(Traffic, LineOverOneMiBFailsTheWholeFile) {
    std::string line = "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 200 100 \"-\" \"-\" 10\n";
    // 25 is the length of the fixed text, 8 bytes before the letters and 17 after them; the
    // newline is not part of the limit.
    std::string exact = "x \"GET /" + std::string((1 << 20) - 25, 'a') + "\" 200 1 \"-\" \"-\" 1";
    ASSERT_EQ(exact.size(), size_t{1} << 20);
    fs::UniqueFd fits = test::fileWith(line + exact + "\n" + line);
    auto totals = parseAccessLog(fits.get(), "/logs/a.access.log");
    ASSERT_TRUE(totals) << totals.error().text();
    EXPECT_EQ(totals->requests, 3);

    fs::UniqueFd tooLong = test::fileWith(line + exact + "a\n" + line);
    totals = parseAccessLog(tooLong.get(), "/logs/a.access.log");
    ASSERT_FALSE(totals);
    EXPECT_EQ(totals.error().text(), "scan /logs/a.access.log: line too long");
}

}  // namespace
}  // namespace tamrel::sitetools

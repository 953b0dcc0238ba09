// Access log lines as the statistics read them: the site format and the plain combined format,
// lines without a request, times that do not parse, the user agent as the last quoted text.
#include <gtest/gtest.h>

#include "sitetools/reports/access_line.hpp"

namespace tamrel::sitetools {
namespace {

TEST(AccessLine, SiteFormatAndCombinedFormat) {
    auto site = parseCombinedLine(
        R"L(203.0.113.9 - - [10/Oct/2026:13:55:36 +0200] "GET /shop/item?id=3 HTTP/2.0" 200 5120 )L"
        R"L("https://ref.example/" "Mozilla/5.0 (X11; Linux)" 431)L");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->client, "203.0.113.9");
    EXPECT_EQ(site->time, 1791633336);  // 11:55:36 UTC
    EXPECT_EQ(site->status, 200);
    EXPECT_EQ(site->bytes, 5120);
    EXPECT_EQ(site->path, "/shop/item?id=3");

    auto combined = parseCombinedLine(
        R"(2001:db8::1 - bob [01/Jan/1970:00:00:00 -0130] "POST /login" 404 - "-" "-")");
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->client, "2001:db8::1");
    EXPECT_EQ(combined->time, 5400);
    EXPECT_EQ(combined->status, 404);
    EXPECT_EQ(combined->bytes, 0);
    EXPECT_EQ(combined->path, "/login");
}

TEST(AccessLine, LineWithoutRequestIsAHitWithoutStatus) {
    auto line = parseCombinedLine("198.51.100.1 - - [29/Feb/2028:23:59:59 +0000] garbage");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->status, 0);
    EXPECT_EQ(line->bytes, 0);
    EXPECT_EQ(line->path, "");

    // Words that are no numbers, and negative bytes, count as nothing.
    line = parseCombinedLine(R"(a [01/Jan/2026:00:00:00 +0000] "GET" abc -7)");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->status, 0);
    EXPECT_EQ(line->bytes, 0);
    EXPECT_EQ(line->path, "");
}

TEST(AccessLine, RejectedLines) {
    for (const char* text : {
             "", "no-space-at-all",
             R"( 1.2.3.4 - - [10/Oct/2026:13:55:36 +0000] "GET / HTTP/1.1" 200 1)",
             R"(1.2.3.4 - - "GET / HTTP/1.1" 200 1)",                               // no time
             R"(1.2.3.4 - - ]10/Oct/2026:13:55:36 +0000[ "GET / HTTP/1.1" 200 1)",  // "]" first
             R"(1.2.3.4 - - [30/Feb/2026:13:55:36 +0000] "GET /" 200 1)",           // no such day
             R"(1.2.3.4 - - [10/Okt/2026:13:55:36 +0000] "GET /" 200 1)",           // month name
             R"(1.2.3.4 - - [10/Oct/2026:24:00:00 +0000] "GET /" 200 1)",           // hour
             R"(1.2.3.4 - - [10/Oct/2026:13:55:36] "GET /" 200 1)",                 // no zone
             R"(1.2.3.4 - - [10/Oct/2026:13:55:36 +0000 ] "GET /" 200 1)",          // extra text
         }) {
        EXPECT_FALSE(parseCombinedLine(text)) << text;
    }
}

TEST(AccessLine, LastQuotedText) {
    EXPECT_EQ(extractLastQuoted(R"(x "GET / HTTP/1.1" 200 1 "-" "curl/8.1" 77)"), "curl/8.1");
    // The request is the user agent when it is the only quoted text.
    EXPECT_EQ(extractLastQuoted(R"(x [t] "GET /a HTTP/1.1" 200 1)"), "GET /a HTTP/1.1");
    EXPECT_EQ(extractLastQuoted(R"(x "only one)"), "");
    EXPECT_EQ(extractLastQuoted(R"("")"), "");
}

}  // namespace
}  // namespace tamrel::sitetools

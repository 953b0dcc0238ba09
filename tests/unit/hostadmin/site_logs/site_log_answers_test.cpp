// The answers of the site-log routes: their keys, value types and order.
#include "hostadmin/site_logs/site_log_answers.hpp"

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

TEST(SiteLogAnswers, KeysAndKilobytes) {
    const struct {
        Json answer;
        std::string_view want;
    } cases[] = {
        {toJson(SiteLogTail{.Path = "/logs/a.test.access.log"}),
         R"({"lines":[],"path":"/logs/a.test.access.log","matched":0})"},
        {toJson(SiteLogTail{.Lines = {"GET / 200", "GET /x 404"}, .Path = "/l", .Matched = 7}),
         R"({"lines":["GET / 200","GET /x 404"],"path":"/l","matched":7})"},
        // bytes become whole KiB, rounded down
        {toJson(siteLogsCleaned({.bytes = 2047, .files = 3})), R"({"freed_kb":1,"files":3})"},
        {toJson(siteLogsCleaned({})), R"({"freed_kb":0,"files":0})"},
        {toJson(PHPErrorLogCleaned{.FreedKB = 12}), R"({"freed_kb":12})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpJson(c.answer), c.want);
}

}  // namespace
}  // namespace tamrel::hostadmin

// goaccess's JSON report read into the top lists: order, limits, names of every JSON kind,
// missing panels, and reports of another shape.
#include <gtest/gtest.h>

#include "sitetools/reports/goaccess_report.hpp"

namespace tamrel::sitetools {
namespace {

// The data argument is inserted as raw JSON, so a text needs its own quotes and a caller can also
// pass null, a number or an object. Visitors and bytes are fixed at 2 and 300.
std::string item(const std::string& data, int hits) {
    return R"({"hits":{"count":)" + std::to_string(hits) + R"(},"visitors":{"count":2},)" +
           R"("bytes":{"count":300},"data":)" + data + "}";
}

TEST(GoAccessReport, ListsInReportOrder) {
    std::string pages;
    for (int i = 0; i < 20; ++i)
        pages += (i ? "," : "") + item("\"/p" + std::to_string(i) + "\"", 100 - i);
    // Six os items go in and three come out: the names "-", "" and null are dropped, while the
    // number and the object are kept as their JSON text.
    std::string report = R"({"general":{},"requests":{"data":[)" + pages + R"(]},)" +
                         R"("os":{"data":[)" + item(R"("-")", 9) + "," + item(R"("")", 8) + "," +
                         item("null", 7) + "," + item("404", 6) + "," + item(R"({"a":1})", 5) +
                         "," + item(R"("Linux")", 4) + R"(]},"geolocation":null})";
    auto lists = parseGoAccessReport(report);
    ASSERT_TRUE(lists) << lists.error().text();
    // Twenty pages are cut to the first fifteen, so /p14 is the last.
    ASSERT_EQ(lists->topPages.size(), 15u);
    EXPECT_EQ(lists->topPages[0].name, "/p0");
    EXPECT_EQ(lists->topPages[0].hits, 100);
    EXPECT_EQ(lists->topPages[0].visitors, 2);
    EXPECT_EQ(lists->topPages[0].bytes, 300);
    EXPECT_EQ(lists->topPages[14].name, "/p14");
    ASSERT_EQ(lists->os.size(), 3u);
    EXPECT_EQ(lists->os[0].name, "404");
    EXPECT_EQ(lists->os[1].name, R"({"a":1})");
    EXPECT_EQ(lists->os[2].name, "Linux");
    // A panel that is null or absent gives an empty list, not an error.
    EXPECT_TRUE(lists->countries.empty());
    EXPECT_TRUE(lists->notFound.empty());
}

TEST(GoAccessReport, OtherShapesFail) {
    // Each report breaks at another level: no JSON, no object at the top, a panel that is an
    // array, data that is an object, and a count that is a string.
    for (const char* report : {"", "[1]", "{\"requests\":[]}", "{\"requests\":{\"data\":{}}}",
                               R"({"os":{"data":[{"hits":{"count":"x"},"data":"a"}]}})"}) {
        auto lists = parseGoAccessReport(report);
        ASSERT_FALSE(lists) << report;
        EXPECT_TRUE(lists.error().text().starts_with("goaccess json parse: ")) << report;
    }
}

TEST(GoAccessReport, DataStrings) {
    EXPECT_EQ(gaDataString(Json("text")), "text");
    // The value passes through a number, so the trailing zero is lost.
    EXPECT_EQ(gaDataString(Json::parse("1.50")), "1.5");
    EXPECT_EQ(gaDataString(Json::parse("true")), "true");
    // Null becomes the empty name, which the lists leave out.
    EXPECT_EQ(gaDataString(Json(nullptr)), "");
}

}  // namespace
}  // namespace tamrel::sitetools

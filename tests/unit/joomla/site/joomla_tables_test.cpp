// What the Joomla routes read from the database client's rows, the command line's JSON and the
// latest-version answer.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "joomla/installation/joomla_release.hpp"
#include "joomla/site/joomla_tables.hpp"

namespace tamrel::joomla {
namespace {

// Columns are split at tabs, and an empty one such as the template's folder still counts. The
// ninth holds JSON, from which the version is taken. The two-column line and the blank line are
// dropped.
TEST(JoomlaTables, ExtensionRowsNeedNineColumns) {
    auto rows = parseExtensionRows(
        "22\tSite Tpl\tcassiopeia\ttemplate\t\t0\t1\t0\t{\"name\":\"x\",\"version\":\"5.1.0\"}\n"
        "7\tPlug\tplg\tplugin\tsystem\t1\t0\t1\t{}\n"
        "short\trow\n"
        "x\tBad id\te\tt\tf\tno\t1\t1\t\n\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(toJson(rows[0]), Json::parse(R"({"extension_id":22,"name":"Site Tpl",
        "element":"cassiopeia","type":"template","folder":"","client_id":0,"enabled":true,
        "protected":false,"version":"5.1.0"})"));
    // The plugin's columns 1, 0, 1 are client, enabled and protected, in that order.
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_TRUE(rows[1].isProtected);
    EXPECT_EQ(rows[1].version, "");
    // An id or client that is not a number becomes 0, and the row is kept.
    EXPECT_EQ(rows[2].extensionId, 0);
    EXPECT_EQ(rows[2].clientId, 0);
}

TEST(JoomlaTables, TemplateRowsKeepTheirOrderAndTakeFiveColumns) {
    auto rows = parseTemplateRows(
        "11\tcassiopeia\tDefault\t1\t0\n12\tatum\tAdmin\t0\t1\n"
        "13\tfour\tcols\t0\n14\tt\ttitle\twith\ttab\t1\n");
    // The line for 13 has only four columns and is dropped. In the line for 14 the split stops at
    // five, so its last column is "tab", a tab and "1".
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].templateName, "cassiopeia");
    EXPECT_EQ(rows[1].clientId, 1);
    // A fifth column that holds a tab is not a number, so the client stays 0.
    EXPECT_EQ(rows[2].id, 14);
    EXPECT_EQ(rows[2].clientId, 0);
}

TEST(JoomlaTables, TheCommandLinesExtensionListIsReadLeniently) {
    std::optional<std::string> problem;
    // An unknown key such as extra is ignored. The id "six" becomes 0 and its entry stays in the
    // list, while problem is set for the caller to report.
    auto list = decodeCLIExtensions(
        R"([{"extension_id":5,"name":"A","type":"component","element":"com_a","enabled":1,
             "version":"1.0","extra":true},{"extension_id":"six","name":"B"}])",
        problem);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].extensionId, 5);
    EXPECT_EQ(list[1].extensionId, 0);
    EXPECT_EQ(list[1].name, "B");
    EXPECT_TRUE(problem);

    // Cleared so that the value left by the first call cannot satisfy the last check.
    problem.reset();
    EXPECT_TRUE(decodeCLIExtensions("Error: no database", problem).empty());
    EXPECT_TRUE(problem);
}

TEST(JoomlaTables, CheckUpdatesCountsAsCurrentWithoutAVersion) {
    // There are three outcomes: true for a version given as text or number, false for an object
    // whose version is empty, null or absent, and no value when the output is not a JSON object.
    const struct {
        const char* output;
        std::optional<bool> want;
    } cases[] = {
        {R"({"version":"5.3.0"})", true}, {R"({"version":503})", true},
        {R"({"version":""})", false},     {R"({"version":null})", false},
        {R"({"current":"5.2"})", false},  {"[]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(coreUpdateAnnounced(c.output), c.want) << c.output;
}

TEST(JoomlaTables, TheLatestVersionIsTheFirstJoomla5EntryWithAVersion) {
    // The empty version is skipped and the first usable entry wins, even over the later 5.9.9. The
    // version becomes part of a download URL, so one with slashes falls back to 5.4.4, as do a
    // missing branch and an answer that is not JSON.
    const struct {
        const char* answer;
        const char* want;
    } cases[] = {
        {R"({"branches":[{"branch":"Joomla! 4","version":"4.4.9"},
            {"branch":"Joomla! 5","version":""},{"branch":"Joomla! 5","version":"5.3.1"},
            {"branch":"Joomla! 5","version":"5.9.9"}]})",
         "5.3.1"},
        {R"({"branches":[{"branch":"Joomla! 6","version":"6.0.0"}]})", "5.4.4"},
        {R"({"branches":[{"branch":"Joomla! 5","version":"5.3.1/../../evil"}]})", "5.4.4"},
        {"<html>busy</html>", "5.4.4"},
    };
    for (const auto& c : cases) EXPECT_EQ(joomla5VersionOf(c.answer), c.want) << c.answer;
    EXPECT_EQ(joomlaPackageUrl("https://github.com", "5.3.1"),
              "https://github.com/joomla/joomla-cms/releases/download/5.3.1/"
              "Joomla_5.3.1-Stable-Full_Package.zip");
}

}  // namespace
}  // namespace tamrel::joomla

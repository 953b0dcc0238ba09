#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/rbl/rbl_file.hpp"

namespace tamrel::mailsvc {
namespace {

std::vector<std::string> idsOf(const std::vector<rblEntry>& entries) {
    std::vector<std::string> ids;
    for (const rblEntry& e : entries) ids.push_back(e.ID + (e.Enabled ? "+" : "-"));
    return ids;
}

TEST(RBLFile, WithoutAFileTheCatalogueShowsItsOwnSwitches) {
    const std::vector<rblEntry> entries = rblConfigFrom(std::nullopt);
    EXPECT_EQ(idsOf(entries),
              (std::vector<std::string>{"spamhaus_zen+", "barracuda-", "spamcop+", "sorbs-",
                                        "nixspam+", "uceprotect1-", "spamrats-", "abuseat-"}));
    for (const rblEntry& e : entries) EXPECT_EQ(e.Custom, std::nullopt) << e.ID;
}

TEST(RBLFile, RendersTheListsAndReadsThemBack) {
    std::vector<rblEntry> written = defaultRBLs();
    written[1].Enabled = true;           // barracuda on
    written.erase(written.begin() + 3);  // sorbs left out
    written.push_back({.RBL = " dnsbl.example-one.test ", .Enabled = false});
    written.push_back({.ID = "mine", .RBL = "bl.mine.test", .Symbol = "MINE", .Enabled = true});
    written.push_back({.ID = "blank", .RBL = "   ", .Enabled = true});
    const std::string file = renderRBLFile(written);

    EXPECT_EQ(file.substr(0, 131),
              "# RBL configuration — managed by tamrel Sitedesk\n"
              "# Do not edit manually, changes will be overwritten.\n"
              "\n"
              "rbls {\n"
              "    spamhaus_zen {\n");
    EXPECT_NE(file.find("    dnsbl_example_one_test {\n"
                        "        enabled = false;\n"
                        "        rbl = \"dnsbl.example-one.test\";\n"
                        "        symbol = \"RBL_DNSBL_EXAMPLE_ONE_TEST\";\n"
                        "    }\n"
                        "    mine {\n"),
              std::string::npos)
        << file;
    EXPECT_TRUE(file.ends_with("    }\n}\n"));
    EXPECT_EQ(file.find("blank"), std::string::npos) << "a zone of blanks is not written";

    const std::vector<rblEntry> read = rblConfigFrom(file);
    EXPECT_EQ(idsOf(read),
              (std::vector<std::string>{"spamhaus_zen+", "barracuda+", "spamcop+", "sorbs-",
                                        "nixspam+", "uceprotect1-", "spamrats-", "abuseat-",
                                        "dnsbl_example_one_test-", "mine+"}));
    EXPECT_EQ(read[8].Name, "dnsbl.example-one.test");
    EXPECT_EQ(read[8].Custom, true);
    EXPECT_EQ(read[9].Symbol, "MINE");
}

TEST(RBLFile, BlockNamesAreMatchedWhole) {
    const std::string file =
        "rbls {\n"
        "    myspamcop {\n"
        "        enabled = false;\n"
        "        rbl = \"bl.other.test\";\n"
        "    }\n"
        "    spamcop {\n"
        "        # enabled = false;\n"
        "        rbl = \"bl.spamcop.net\";\n"
        "    }\n"
        "    sorbs {\n"
        "        enabled = false;\n"
        "    }\n"
        "    nozone {\n"
        "        symbol = \"X\";\n"
        "    }\n"
        "    noswitch {\n"
        "        rbl = \"bl.noswitch.test\";\n"
        "    }\n"
        "}\n";
    EXPECT_FALSE(rblBlockDisabled(file, "spamcop")) << "the custom block ending in spamcop";
    EXPECT_TRUE(rblBlockDisabled(file, "myspamcop"));
    EXPECT_TRUE(rblBlockDisabled(file, "sorbs"));
    EXPECT_FALSE(rblBlockDisabled(file, "barracuda"));
    EXPECT_FALSE(hasRBLBlock(file, "spamcop {"));

    const std::vector<rblEntry> custom = parseCustomRBLs(file);
    EXPECT_EQ(idsOf(custom), (std::vector<std::string>{"myspamcop-", "noswitch+"}));
}

TEST(RBLFile, RefusesWhatTheFileCannotCarry) {
    for (const rblEntry& bad : std::vector<rblEntry>{
             {.ID = "a b", .RBL = "x.test"},
             {.ID = "x}", .RBL = "x.test"},
             {.RBL = "x.test\";\nrbls {"},
             {.RBL = "x.test", .Symbol = "S\"Y"},
             {.RBL = std::string("x\0y", 3)},
             {.RBL = "x.test", .Symbol = "SY#M"},
         }) {
        EXPECT_TRUE(rblEntryRefusal(bad).has_value()) << bad.ID << bad.RBL << bad.Symbol;
    }
    EXPECT_FALSE(rblEntryRefusal({.ID = "ok_1", .RBL = " bl-1.ok.test ", .Symbol = "OK_1"}));
    EXPECT_FALSE(rblEntryRefusal({.RBL = "bl.ok.test"})) << "id and symbol may be empty";
}

TEST(RBLFile, QuotedValueRunsFromTheFirstToTheLastQuote) {
    EXPECT_EQ(extractQuotedValue("rbl = \"a.test\";"), "a.test");
    EXPECT_EQ(extractQuotedValue("x \"a\" \"b\""), "a\" \"b");
    EXPECT_EQ(extractQuotedValue("rbl = \"a.test;"), "");
}

}  // namespace
}  // namespace tamrel::mailsvc

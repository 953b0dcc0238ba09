// The lines of a customer's error-document snippet.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sitetools/webconf/errordoc_lines.hpp"

namespace tamrel::sitetools {
namespace {

// Each case gives the whole text before and after, so line order, comments and the final line feed
// are checked along with the replaced code. In the second case 403 stands first, is taken out and
// comes back behind 404.
TEST(ErrorDocLines, ReplacesOneCodeAndKeepsEverythingElse) {
    const char* comment = "# errordocs for alice\n";
    struct Case {
        const char* why;
        std::string before;
        int code;
        // Without a document the code's line is only removed: "error_page 404 /x;" with code 404
        // leaves "\n", not an empty text.
        std::optional<std::string_view> document;
        std::string after;
    } cases[] = {
        {"the old page of the code goes", std::string(comment) + "error_page 404 /old.html;\n", 404,
         "/404.html", std::string(comment) + "error_page 404 /404.html;\n"},
        {"other codes stay in their order, the set one moves to the end",
         "error_page 403 /a.html;\nerror_page 404 /b.html;\n", 403, "/c.html",
         "error_page 404 /b.html;\nerror_page 403 /c.html;\n"},
        {"leading white space of the same code is replaced too", "  \terror_page 404 /x;\n", 404,
         "/y", "error_page 404 /y;\n"},
        {"4040 is not 404", "error_page 4040 /x;\n", 404, "/y",
         "error_page 4040 /x;\nerror_page 404 /y;\n"},
        {"a line naming several codes goes when its first code is set",
         "error_page 502 503 /down.html;\n", 502, "/new.html", "error_page 502 /new.html;\n"},
        {"blank lines are dropped, a missing final line feed added", "# a\n\n   \n# b", 500,
         std::nullopt, "# a\n# b\n"},
        {"the last code off leaves the comment", std::string(comment) + "error_page 404 /x;\n", 404,
         std::nullopt, comment},
        {"nothing left is a single line feed", "error_page 404 /x;\n", 404, std::nullopt, "\n"},
        {"an empty file gets the line", "", 503, "/m.html", "error_page 503 /m.html;\n"},
    };
    for (const Case& c : cases) {
        // The reason is printed on a mismatch, as the loop runs on through the other cases after
        // one has failed.
        EXPECT_EQ(rewriteErrorDocLines(c.before, c.code, c.document), c.after) << c.why;
    }
}

TEST(ErrorDocLines, DocumentPathsThatCannotEndTheDirective) {
    for (const char* good : {"/404.html", "/errors/page 2.html", "/a?b=c"}) {
        EXPECT_TRUE(validDocumentPath(good)) << good;
    }
    // Refused are paths without a leading slash, the empty one included, and paths holding a
    // semicolon, brace, quote, backslash or line break. "/a\nerror_page 500 /x" would otherwise
    // put a second directive on a line of its own.
    for (const char* bad : {"404.html", "", "/a;b", "/a{", "/a}", "/a\"", "/a'", "/a\\b",
                            "/a\nerror_page 500 /x", "/a\r"}) {
        EXPECT_FALSE(validDocumentPath(bad)) << bad;
    }
    // The file is named after the user, so each customer has one snippet for all codes.
    EXPECT_EQ(errorDocSnippetPath("alice"), "/etc/nginx/errordocs.d/alice.conf");
}

}  // namespace
}  // namespace tamrel::sitetools

// The .htaccess translator and the import block of the custom directives file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sites/htaccess/translate.hpp"
#include "sites/directives/htaccess_import_block.hpp"

namespace tamrel::sites {
namespace {

using ::testing::ElementsAreArray;

// The notes are compared as whole strings, so a change to the translator's wording, down to a dash
// or a space, has to be made here as well.
constexpr const char* wordpressNote =
    "# .htaccess had a WordPress permalink block — tamrel's default vhost already routes this "
    "correctly (try_files ... /index.php), no action needed";
constexpr const char* joomlaNote =
    "# .htaccess had a Joomla SEF rewrite block — tamrel's default vhost already routes this "
    "correctly (try_files ... /index.php), no action needed";
// The quoted directive is fixed text: the case with "Options +FollowSymLinks -Indexes -MultiViews"
// expects this same note, and its other two options show up in neither output.
constexpr const char* noIndexesNote =
    "# .htaccess had \"Options -Indexes\" — nginx already disables directory listing by "
    "default, no action needed";

// A RewriteCond on its own is listed as untranslated, yet the cases with this block expect none of
// its lines in that list, so the block has to be recognised as a whole and not line by line. The
// closing newline lets a case append further lines.
constexpr const char* wordpressBlock =
    "# BEGIN WordPress\n"
    "<IfModule mod_rewrite.c>\n"
    "RewriteEngine On\n"
    "RewriteBase /\n"
    "RewriteRule ^index\\.php$ - [L]\n"
    "RewriteCond %{REQUEST_FILENAME} !-f\n"
    "RewriteCond %{REQUEST_FILENAME} !-d\n"
    "RewriteRule . /index.php [L]\n"
    "</IfModule>\n"
    "# END WordPress\n";

constexpr const char* joomlaBlock =
    "## Begin - Joomla! core SEF Section.\n"
    "RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]\n"
    "RewriteCond %{REQUEST_URI} !^/index\\.php\n"
    "RewriteCond %{REQUEST_FILENAME} !-f\n"
    "RewriteCond %{REQUEST_FILENAME} !-d\n"
    "RewriteRule .* index.php [L]\n"
    "## End - Joomla! core SEF Section.\n";

// Each case fixes both outputs exactly. In "everything together" the input order is WordPress,
// Options, Joomla, Redirect, but the expected nginx text is WordPress note, Joomla note, redirect,
// Options note: the pieces are grouped by kind and do not follow their place in the file.
TEST(HtaccessTranslate, TranslatesWhatItKnowsAndListsTheRest) {
    struct Case {
        std::string name;
        std::string htaccess;
        // Pieces are separated by one blank line and the last one has no newline after it; the
        // text is empty when nothing was translated.
        std::string nginx;
        // Lines the translator leaves to the reader, in input order. Leading spaces stay, while
        // the carriage return of a CRLF file is gone, so "Deny from all" is expected without it.
        std::vector<std::string> untranslated;
    } cases[] = {
        {"wordpress block alone", wordpressBlock, wordpressNote, {}},
        {"joomla block alone", joomlaBlock, joomlaNote, {}},
        {"redirect 301",
         "Redirect 301 /old /new\n",
         "# Translated from .htaccess: Redirect 301 /old /new\nlocation = /old {\n    return 301 "
         "/new;\n}",
         {}},
        {"redirect temp in any case gives 302",
         "Redirect TeMp /a https://example.com/b\n",
         "# Translated from .htaccess: Redirect TeMp /a https://example.com/b\nlocation = /a {\n"
         "    return 302 https://example.com/b;\n}",
         {}},
        {"redirect 302",
         "  Redirect 302 /a /b  \n",
         "# Translated from .htaccess: Redirect 302 /a /b\nlocation = /a {\n    return 302 /b;\n}",
         {}},
        {"redirect permanent and redirectmatch",
         "Redirect permanent /a /b\nRedirectMatch 301 ^/c$ /d\n",
         "# Translated from .htaccess: Redirect permanent /a /b\nlocation = /a {\n    return 301 "
         "/b;\n}\n\n# Translated from .htaccess: Redirect 301 ^/c$ /d\nlocation = ^/c$ {\n    "
         "return 301 /d;\n}",
         {}},
        {"redirect without status word stays", "Redirect /a /b\n", "", {"Redirect /a /b"}},
        {"redirect whose words would splice nginx syntax stays",
         "Redirect 301 /a /b;include\nRedirect 301 /c{ /d\nRedirect 301 /e /$host\n",
         "",
         {"Redirect 301 /a /b;include", "Redirect 301 /c{ /d", "Redirect 301 /e /$host"}},
        {"options -indexes among others",
         "Options +FollowSymLinks -Indexes -MultiViews\n",
         noIndexesNote,
         {}},
        {"ignorable lines vanish, rewritecond keeps its indent",
         "RewriteEngine On\nRewriteBase /sub\n# a comment\n\n   \n  RewriteCond %{HTTPS} off\n"
         "Header set X-Test 1\nErrorDocument 404 /404.html\n",
         "",
         {"  RewriteCond %{HTTPS} off", "Header set X-Test 1", "ErrorDocument 404 /404.html"}},
        {"crlf line ends",
         "RewriteEngine On\r\nRedirect 301 /old /new\r\nDeny from all\r\n",
         "# Translated from .htaccess: Redirect 301 /old /new\nlocation = /old {\n    return 301 "
         "/new;\n}",
         {"Deny from all"}},
        {"everything together",
         std::string(wordpressBlock) + "Options -Indexes\n" + joomlaBlock +
             "Redirect temp /x /y\nphp_value upload_max_filesize 64M\n",
         std::string(wordpressNote) + "\n\n" + joomlaNote +
             "\n\n# Translated from .htaccess: Redirect temp /x /y\nlocation = /x {\n    return "
             "302 /y;\n}\n\n" +
             noIndexesNote,
         {"php_value upload_max_filesize 64M"}},
        {"empty file", "", "", {}},
    };
    for (const Case& c : cases) {
        // Puts the case name into a failure message; the checks below are EXPECT, so one bad case
        // does not hide the others.
        SCOPED_TRACE(c.name);
        htaccess::Translation t = htaccess::Translate(c.htaccess);
        EXPECT_EQ(t.nginx, c.nginx);
        // Order and count matter here: an empty expected list also fails if the translator reports
        // a line too many.
        EXPECT_THAT(t.untranslated, ElementsAreArray(c.untranslated));
    }
}

// The old block is replaced only where a start marker is followed by an end marker. With one
// missing, or the two in the wrong order, the text is kept untouched and a new block is appended,
// so no directive of the customer is lost to a guess about where the block ends. Appending leaves
// exactly one blank line before the block: three newlines after "add_header X-A 1;" become two,
// and an empty file gets none.
TEST(HtaccessImportBlock, ReplacesTheBlockAndKeepsTheCustomersDirectives) {
    // The markers come from the header, so the cases follow a change to them; as std::string they
    // can be joined with + in the table.
    const std::string start(htaccessImportStart);
    const std::string end(htaccessImportEnd);
    struct Case {
        std::string name;
        std::string current;
        std::string want;
    } cases[] = {
        {"empty file", "", start + "\nNEW\n" + end + "\n"},
        {"first import appends", "add_header X-A 1;\n\n\n",
         "add_header X-A 1;\n\n" + start + "\nNEW\n" + end + "\n"},
        {"later import replaces in place",
         "add_header X-A 1;\n\n" + start + "\nOLD\n" + end + "\n\nadd_header X-B 2;\n",
         "add_header X-A 1;\n\n" + start + "\nNEW\n" + end + "\n\nadd_header X-B 2;\n"},
        {"start without end appends after everything", "a;\n" + start + "\nOLD\n",
         "a;\n" + start + "\nOLD\n\n" + start + "\nNEW\n" + end + "\n"},
        {"end before start appends", end + "\n" + start + "\n",
         end + "\n" + start + "\n\n" + start + "\nNEW\n" + end + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "NEW" is passed without a newline, so the line breaks around it in the expected text are
        // the merge's own.
        EXPECT_EQ(mergeHtaccessBlock(c.current, "NEW"), c.want);
    }
    // Merging twice keeps one block.
    std::string once = mergeHtaccessBlock("x;\n", "NEW");
    // The first call turned "x;" into that line, a blank line and the block. The second finds both
    // markers and replaces in place, so neither a second block nor another blank line may appear.
    EXPECT_EQ(mergeHtaccessBlock(once, "NEW"), once);
}

}  // namespace
}  // namespace tamrel::sites

/*
 * Checks two string functions over the text of a wp-config.php. One looks for a needle and skips
 * lines that begin as comments; the other inserts a define ahead of the stop-editing comment, or
 * gives nothing when it leaves the text alone. Neither is handed a file, so each case is just text
 * in and an answer out.
 */
#include <gtest/gtest.h>

#include "wordpress/security/wp_security.hpp"

namespace tamrel::wordpress {
namespace {

TEST(WPSecurity, OnlyActiveLinesCountForTheConfigChecks) {
    // The value is part of the needle, so a define set to false does not match. It ends before the
    // closing parenthesis, so whatever follows on the line has no say.
    const std::string needle = "'WP_DEBUG', true";
    struct Case {
        const char* text;
        bool found;
    };
    for (const Case& c : std::vector<Case>{
             {"define('WP_DEBUG', true);", true},
             {"define('WP_DEBUG', true); // on for now", true},
             {"  \tdefine('WP_DEBUG', true);", true},
             {"// define('WP_DEBUG', true);", false},
             {"   # define('WP_DEBUG', true);", false},
             {" * define('WP_DEBUG', true);", false},
             {"/* define('WP_DEBUG', true); */", false},
             // Inside a block comment whose lines begin otherwise: it counts.
             {"/*\ndefine('WP_DEBUG', true);\n*/", true},
             {"<?php\r\n// x\r\ndefine('WP_DEBUG', true);\r\n", true},
             {"define('WP_DEBUG', false);", false},
             {"", false},
         }) {
        EXPECT_EQ(wpConfigActiveContains(c.text, needle), c.found) << c.text;
    }
}

TEST(WPSecurity, FileEditIsDisallowedAheadOfTheStopComment) {
    // Two comments open with the same words and differ after them. The define goes in once, before
    // the first.
    auto changed = wpConfigWithFileEditDisallowed(
        "<?php\n$x = 1;\n/* That's all, stop editing! Happy publishing. */\n"
        "/* That's all, stop editing! */\nrequire 'wp-settings.php';\n");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed,
              "<?php\n$x = 1;\ndefine('DISALLOW_FILE_EDIT', true);\n"
              "/* That's all, stop editing! Happy publishing. */\n"
              "/* That's all, stop editing! */\nrequire 'wp-settings.php';\n");
    // Named anywhere already (even off or in a comment), or no place to put it: unchanged.
    for (const char* text :
         {"define('DISALLOW_FILE_EDIT', false);\n/* That's all, stop editing! */\n",
          "// DISALLOW_FILE_EDIT\n/* That's all, stop editing! */\n", "<?php\n$x = 1;\n"}) {
        EXPECT_FALSE(wpConfigWithFileEditDisallowed(text)) << text;
    }
}

}  // namespace
}  // namespace tamrel::wordpress

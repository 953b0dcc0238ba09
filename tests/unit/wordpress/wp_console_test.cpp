/*
 * Checks the two steps between a typed console line and wp-cli's arguments: finding a blocked word
 * in the line, and splitting it. The first gives back the word it stumbled on, so the table can
 * tell which rule applied.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordpress/wp_console.hpp"

namespace tamrel::wordpress {
namespace {

// Case is ignored and runs of white space count as one blank. Words are found anywhere, even
// inside others: "observer x" is stopped by "server x"'s first word. When several fit, one is
// reported: "server config delete x" gives "config delete".
TEST(WPConsole, BlockedCommandsAndTheWordThatBlocksThem) {
    const struct {
        const char* command;
        const char* blocked;  // "" when the command runs
    } cases[] = {
        {"plugin list", ""},
        {"option get blogname --format=json", ""},
        {"EVAL 'phpinfo();'", "eval"},
        {"Shell", "shell"},
        {"db  drop --yes", "db drop"},
        {"db\tdrop", "db drop"},
        {"server config delete x", "config delete"},
        {"search-replace observer x", "server"},
        {"eval-file x.php", "eval"},
        {"option get blogname --exec=system('id');", "--exec"},
        {"--exec phpinfo(); option list", "--exec"},
        {"--require=/tmp/x.php core version", "--require"},
        {"--require /tmp/x.php core version", "--require"},
        {"package install foo/bar", "package"},
        {"--url=x package list", "package"},
        {"db query DROP_DATABASE", "db query"},
        {"DB CLI", "db cli"},
        {"db export -", ""},
        {"user update 5 --user_pass=x", ""},
    };
    for (const auto& c : cases) {
        auto blocked = blockedWPCLIWord(c.command);
        EXPECT_EQ(blocked.value_or(""), c.blocked) << c.command;
    }
}

TEST(WPConsole, SplitsAtWhiteSpaceOnly) {
    // Quotes do not group, so a title with a blank becomes two arguments.
    EXPECT_THAT(splitWPCLICommand("  post create --post_title=\"Hello World\"\n"),
                ::testing::ElementsAre("post", "create", "--post_title=\"Hello", "World\""));
    EXPECT_TRUE(splitWPCLICommand(" \t\n").empty());
}

}  // namespace
}  // namespace tamrel::wordpress

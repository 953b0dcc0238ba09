/*
 * Tests how a line typed into the WordPress console is checked, split and run. A line first goes
 * through the block list, where a hit refuses it with status 403 before any command starts.
 * Otherwise it is split at white space and passed to wp-cli as arguments. A failing command is
 * still an answer, not an error of the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/maintenance/wp_console.hpp"

namespace tamrel::wordpress {
namespace {

// Matching ignores case, treats a run of white space as one space and finds the word inside
// others: "observer" contains "server". When several words match, the order of the block list
// decides, not the place in the line: "server config delete x" reports "config delete".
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
    // Quotes have no meaning to the splitter; they stay in the text, and "Hello World" becomes two
    // arguments.
    EXPECT_THAT(splitWPCLICommand("  post create --post_title=\"Hello World\"\n"),
                ::testing::ElementsAre("post", "create", "--post_title=\"Hello", "World\""));
    EXPECT_TRUE(splitWPCLICommand(" \t\n").empty());
}

TEST(WPConsole, ALineRunsAsWPCLIArgumentsAndAFailureIsOnlyItsExitCode) {
    const WPSite site = test::nobodysSite();
    exec::RecordingRunner recorder;
    recorder.answerContaining({"plugin", "list"}, test::said(0, "name\nakismet\n"));
    // Of this failure neither the output "partial" nor the exit code 3 reaches the answer, which
    // is an empty output with code 1.
    recorder.answerContaining({"option", "get"}, test::said(3, "partial", "Error: no such option"));
    struct Case {
        const char* line;
        const char* answer;
    };
    for (const Case& c : {Case{" plugin\tlist  ", R"({"output":"name\nakismet","exit_code":0})"},
                          Case{"option get nothing", R"({"output":"","exit_code":1})"}}) {
        auto ran = runWPConsoleLine(site, c.line);
        ASSERT_TRUE(ran) << c.line;
        EXPECT_EQ(dumpJson(tamrel::toJson(*ran)), c.answer) << c.line;
    }
    EXPECT_EQ(test::wpCommands(recorder),
              (test::Calls{{"plugin", "list"}, {"option", "get", "nothing"}}));

    exec::RecordingRunner blocked;
    auto refused = runWPConsoleLine(site, "config delete x --server");
    // The line also contains "server", but one blocked word is enough for the refusal and only one
    // is named.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().error, "blocked command: config delete");
    EXPECT_EQ(refused.error().message, "Dieser Befehl ist nicht erlaubt");
    EXPECT_TRUE(blocked.calls().empty());
}

}  // namespace
}  // namespace tamrel::wordpress

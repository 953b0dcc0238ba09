/*
 * Pins how a reload command string is split into words, run, and turned into an error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/nginx/nginx_control.hpp"

namespace tamrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(SplitReloadCommand, SplitsAtRunsOfWhiteSpaceWithoutShellRules) {
    EXPECT_THAT(nginx::splitReloadCommand("systemctl reload nginx"),
                ElementsAre("systemctl", "reload", "nginx"));
    // White space at the ends adds no empty words, and a mixed run of blanks and tabs counts as
    // one gap.
    EXPECT_THAT(nginx::splitReloadCommand("\t nginx  -s\treload \n"),
                ElementsAre("nginx", "-s", "reload"));
    // Quotes and $HOME stay literal, so the quoted script falls apart into three words.
    EXPECT_THAT(nginx::splitReloadCommand(R"(sh -c "echo $HOME; true")"),
                ElementsAre("sh", "-c", "\"echo", "$HOME;", "true\""));
    EXPECT_THAT(nginx::splitReloadCommand(" \t\n "), IsEmpty());
    EXPECT_THAT(nginx::splitReloadCommand(""), IsEmpty());
}

TEST(NginxReload, ReportsTheCommandAsGivenWithItsStatusAndMessages) {
    auto empty = nginx::reloadWith("   ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "nginx reload command is empty");

    EXPECT_TRUE(nginx::reloadWith("true  ignored-argument"));

    // The two blanks must survive into the message, which shows that it quotes the given string,
    // not the split words joined again.
    auto failed = nginx::reloadWith("ls  /nonexistent-tamrel-dir");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(), StartsWith("ls  /nonexistent-tamrel-dir: exit status 2: "));
    EXPECT_THAT(failed.error().text(), HasSubstr("No such file or directory"));
    EXPECT_TRUE(errorIs(failed.error(), ErrorCode::commandFailed));

    // A program that cannot be started has no exit status, so the text says "start" instead.
    auto missing = nginx::reloadWith("/nonexistent/reloader now");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().text(), StartsWith("/nonexistent/reloader now: start "));
}

}  // namespace
}  // namespace tamrel

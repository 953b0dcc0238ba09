/*
 * Checks two parsers on literal text, with no process run: the one that turns systemctl show
 * output into a key and value map, and the one that decides whether a package.json has a build
 * script.
 */
#include <gtest/gtest.h>

#include "runtimes/npm_build_script.hpp"
#include "runtimes/systemctl_show.hpp"

namespace tamrel::runtimes {
namespace {

TEST(AppServiceState, ShowPropertiesLaterLineWins) {
    // Blanks around a line are trimmed, a line without "=" is skipped, and only the first "="
    // splits, so Environment=A=b yields "A=b".
    auto props = parseSystemctlShow(
        "LoadState=loaded\n  ActiveState=active  \nno equals sign\nMainPID=1\nMainPID=42\n"
        "ExecMainStartTimestamp=Tue 2026-12-15 00:00:00 UTC\nEnvironment=A=b\n");
    EXPECT_EQ(props["LoadState"], "loaded");
    EXPECT_EQ(props["ActiveState"], "active");
    EXPECT_EQ(props["MainPID"], "42");
    EXPECT_EQ(props["ExecMainStartTimestamp"], "Tue 2026-12-15 00:00:00 UTC");
    EXPECT_EQ(props["Environment"], "A=b");
    // Six lines have an equals sign and MainPID comes twice, which leaves five keys.
    EXPECT_EQ(props.size(), 5u);
}

TEST(AppServiceState, BuildScriptOnlyWhenPresentAndText) {
    // A non-text script spoils the whole object: "test":1 gives false despite a usable build
    // entry.
    struct Case {
        const char* json;
        bool want;
    } cases[] = {
        {R"({"scripts":{"build":"vite build"}})", true},
        {R"({"scripts":{"build":"  "}})", false},
        {R"({"scripts":{"build":"x","test":1}})", false},
        {R"({"scripts":{"start":"node ."}})", false},
        {R"({"scripts":null})", false},
        {R"({"scripts":[]})", false},
        {R"([])", false},
        {"not json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(packageHasBuildScript(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace tamrel::runtimes

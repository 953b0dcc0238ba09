/*
 * Feeds package.json texts to the build script check and compares the yes or no it gives,
 * malformed input included.
 */
#include <gtest/gtest.h>

#include "runtimes/apps/npm_build_script.hpp"

namespace tamrel::runtimes {
namespace {

TEST(AppServiceState, BuildScriptOnlyWhenPresentAndText) {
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
    // Broken JSON and wrong types give a plain false, never an error. The streamed text names the
    // failing row.
    for (const Case& c : cases) EXPECT_EQ(packageHasBuildScript(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace tamrel::runtimes

/*
 * Checks that parseFindArguments separates the starting points of a find command from its
 * expression.
 */
#include "hostadmin/maintenance/find_expression.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

TEST(FindExpression, StartingPointsEndWhereTheExpressionBegins) {
    // -L is an option and does not end the search for starting points, whereas "!" or a test does.
    // The /b after -name is therefore a pattern, not a path.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> startingPoints;
    } cases[] = {
        {{"-L", "/a", "/b", "-name", "x"}, {"/a", "/b"}},
        {{"/a", "!", "-name", "/b"}, {"/a"}},
        {{"-name", "/a"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        FindArguments parsed = parseFindArguments(c.args);
        EXPECT_EQ(parsed.startingPoints, c.startingPoints) << c.args.size();
        // An empty argument list passes as well.
        EXPECT_TRUE(parsed.readsOnlyNamesAndAttributes);
    }
}

}  // namespace
}  // namespace tamrel::hostadmin

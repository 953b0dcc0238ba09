/*
 * Checks that arguments are joined with spaces for the log while password values become "***",
 * whether the value follows "=" or is the next argument.
 */
#include <gtest/gtest.h>

#include "core/text/args_for_log.hpp"

namespace tamrel {
namespace {

TEST(ArgsForLog, PasswordValuesNeverReachTheLog) {
    struct Case {
        std::vector<std::string> args;
        std::string_view want;
    };
    // The option name decides, in upper or lower case, and it must start with "--": "--dbpass=y"
    // is masked, but "pass=z", "-p x" and the value in "--title=pass" stay readable. A password
    // option at the end has no value, so no "***" is added.
    for (const Case& c : {
             Case{{"user", "update", "5", "--user_pass=s3cret", "--PASSWORD=x", "--dbpass=y",
                   "--title=pass", "pass=z"},
                  "user update 5 --user_pass=*** --PASSWORD=*** --dbpass=*** --title=pass pass=z"},
             // The value as the next argument, whatever it looks like.
             Case{{"user:reset-password", "--username", "admin", "--password", "s3cret"},
                  "user:reset-password --username admin --password ***"},
             Case{{"site:install", "--db-pass", "--x", "--admin-password", "p w", "--db-user", "u"},
                  "site:install --db-pass *** --admin-password *** --db-user u"},
             Case{{"user:add", "--password"}, "user:add --password"},
             Case{{"-p", "x", "passwd"}, "-p x passwd"},
         }) {
        EXPECT_EQ(text::argsForLog(c.args), c.want);
    }
}

}  // namespace
}  // namespace tamrel

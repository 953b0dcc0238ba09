/*
 * Checks three rules for running a site tool: which program, for how long and in which directory.
 * Programs are matched letter for letter against a list, so another path, another case or a
 * trailing space fails. A time limit out of range falls back to 300 seconds rather than being
 * refused, whereas a directory outside the home is answered with no value.
 */
#include <gtest/gtest.h>

#include "sitetools/transfer/site_cli_rules.hpp"

namespace tamrel::sitetools {
namespace {

TEST(SiteCLIRules, OnlyListedToolsRunExactlyAsWritten) {
    for (const char* allowed :
         {"wp", "php", "composer", "bin/console", "vendor/bin/sake", "yarn"}) {
        EXPECT_TRUE(isAllowedSiteCLIBinary(allowed)) << allowed;
    }
    for (const char* refused :
         {"/usr/bin/php", "PHP", "php ", "./bin/console", "bash", "", "env"}) {
        EXPECT_FALSE(isAllowedSiteCLIBinary(refused)) << refused;
    }
}

TEST(SiteCLIRules, TimeLimitIsOneToThreeHundredSecondsElseThreeHundred) {
    EXPECT_EQ(siteCLITimeout(1).count(), 1);
    EXPECT_EQ(siteCLITimeout(300).count(), 300);
    for (std::int64_t other : {0LL, -5LL, 301LL, 1LL << 40}) {
        EXPECT_EQ(siteCLITimeout(other).count(), 300) << other;
    }
}

TEST(SiteCLIRules, WorkingDirectoryMustBeTheHomeOrBelowIt) {
    struct Case {
        const char* cwd;
        const char* agentCwd;
        std::optional<std::string> dir;
    };
    // An empty cwd falls back to public_html. `alicex` shares the home's text as a prefix but is a
    // different directory, so the comparison has to end at a path separator.
    const Case cases[] = {
        {"", "/", "/var/www/customers/alice/public_html"},
        {"/var/www/customers/alice", "/", "/var/www/customers/alice"},
        {"/var/www/customers/alice/./sub//x/", "/", "/var/www/customers/alice/sub/x"},
        {"/var/www/customers/alice/../bob", "/", std::nullopt},
        {"/var/www/customers/alicex", "/", std::nullopt},
        {"/var/www/customers", "/", std::nullopt},
        // A relative directory is taken against the agent's own working directory.
        {"public_html", "/", std::nullopt},
        {"public_html", "/var/www/customers/alice", "/var/www/customers/alice/public_html"},
        {"../bob", "/var/www/customers/alice", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siteCLIWorkDir("/var/www/customers/", "alice", c.cwd, c.agentCwd), c.dir)
            << c.cwd << " from " << c.agentCwd;
    }
}

}  // namespace
}  // namespace tamrel::sitetools

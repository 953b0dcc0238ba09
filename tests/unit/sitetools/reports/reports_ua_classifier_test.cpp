// Bots and vulnerability scanners: the bot table in its order, empty user agents, probe paths.
#include <gtest/gtest.h>

#include "sitetools/reports/ua_classifier.hpp"

namespace tamrel::sitetools {
namespace {

// Checks two independent ways to flag a request: by its user agent, through a free function and a
// classifier object that must agree, and by its requested path. Both yield a BotClassification
// whose name is filled in when isBot is set. The order of the bot table matters, since an agent
// holding both Googlebot and curl/ has to come out as Googlebot.
TEST(UAClassifier, BotTableInItsOrder) {
    struct Case {
        const char* userAgent;
        const char* bot;  // nullptr: no bot
    };
    const Case cases[] = {
        {"-", "Empty User-Agent"},
        {"  ", "Empty User-Agent"},
        {" - ", "Empty User-Agent"},
        {"Mozilla/5.0 (compatible; Googlebot/2.1) curl/8.0", "Googlebot"},
        {"CURL/7.88.1", "curl"},
        {"Mozilla/5.0 (compatible; AhrefsBot/7.0)", "AhrefsBot"},
        {"python-requests/2.31", "Python script"},
        {"Mozilla/5.0 zgrab/0.x", "Scanner/exploit tool"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Firefox/120.0", nullptr},
        {"curl", nullptr},  // the key is "curl/"
    };
    // One object serves the whole table, so whatever it keeps from one agent must not change the
    // answer for the next.
    UAClassifier cached;
    for (const Case& c : cases) {
        for (BotClassification got : {classifyUA(c.userAgent), cached.classify(c.userAgent)}) {
            EXPECT_EQ(got.isBot, c.bot != nullptr) << c.userAgent;
            // The null pointer is swapped for an empty text first, because a string must not be
            // compared with a null char pointer.
            EXPECT_EQ(got.name, c.bot != nullptr ? c.bot : "") << c.userAgent;
        }
    }
}

TEST(UAClassifier, ProbePaths) {
    for (const char* path : {"/.env", "/app/.ENV.bak", "/.env?x=1", "/.git/config",
                             "/wp-config.php~", "/wp-config.php", "/x/phpinfo.php", "/info.php",
                             "/?q=1%20UNION%20SELECT" /* not decoded: no match */,
                             "/?q=1 union  select 2", "/?${jndi:ldap://x}", "/?id=sleep(5)"}) {
        // The percent-encoded query is the one entry in this list that must not match; string_view
        // compares the characters, not the pointers.
        bool expected = std::string_view(path) != "/?q=1%20UNION%20SELECT";
        BotClassification got = isScanPath(path);
        EXPECT_EQ(got.isBot, expected) << path;
        if (expected) {
            EXPECT_EQ(got.name, "Vulnerability scan");
        }
    }
    // Near misses: a longer word after /.env without the dot, a query after /info.php, an extra
    // letter after .php, and sleep without a number.
    for (const char* path :
         {"/", "/environment", "/info.php?x=1", "/wp-config.phpx", "/sleep(x)"}) {
        EXPECT_FALSE(isScanPath(path).isBot) << path;
    }
}

}  // namespace
}  // namespace tamrel::sitetools

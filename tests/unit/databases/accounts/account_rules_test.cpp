/*
 * Checks the rules around database accounts that need no server: accepted hosts and grants,
 * reading the client's output, expiry of temporary users and the shape of sign-on tokens. The
 * tests are independent of each other and pass plain strings or fixed times, so the results depend
 * on neither a database nor the current time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "databases/accounts/account_grants.hpp"
#include "databases/accounts/grant_rules.hpp"
#include "databases/accounts/pma_temp_users.hpp"
#include "databases/accounts/signon_token.hpp"

namespace tamrel::databases {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Each part of an address has one to three digits and is at most 255, so 001 passes but 0001 and
// 256 do not. The wildcard counts only as the whole host, never as part of one.
TEST(DatabaseAccountRules, HostsAreLocalhostTheWildcardOrAnIPv4Address) {
    for (std::string_view host :
         {"localhost", "%", "192.168.001.010", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_TRUE(isValidHost(host)) << host;
    }
    for (std::string_view host :
         {"", "256.1.1.1", "10.0.0", "10.0.0.0.1", "10.0.0.%", "example.com", "LOCALHOST", "::1",
          "10.0.0.0/8", "1..2.3", "1.2.3.0001", "%.example.com", "localhost' OR '1"}) {
        EXPECT_FALSE(isValidHost(host)) << host;
    }
}

// Outer spaces are trimmed and letters upper-cased, while repeats and order are kept. Inner spaces
// are not collapsed, so the doubled one is refused. One bad entry refuses the whole list, and the
// error quotes it as it was given.
TEST(DatabaseAccountRules, GrantsAreNormalisedOrRefusedAsGiven) {
    auto ok = validateGrants({" select ", "Insert", "create temporary tables", "SELECT"});
    ASSERT_TRUE(ok);
    EXPECT_THAT(*ok, ElementsAre("SELECT", "INSERT", "CREATE TEMPORARY TABLES", "SELECT"));

    struct Case {
        std::vector<std::string> grants;
        std::string error;
    } cases[] = {
        {{}, "at least one grant is required"},
        {{"SELECT", "ALL PRIVILEGES"}, "invalid grant: ALL PRIVILEGES"},
        {{"create  temporary tables"}, "invalid grant: create  temporary tables"},
        {{"SELECT; DROP USER root"}, "invalid grant: SELECT; DROP USER root"},
        {{"GRANT OPTION"}, "invalid grant: GRANT OPTION"},
    };
    for (const Case& c : cases) {
        auto refused = validateGrants(c.grants);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.error);
    }
}

TEST(DatabaseAccountRules, GrantsOnOneDatabaseAreReadFromShowGrants) {
    // As the client's batch output prints them: a backslash doubled.
    std::string shown =
        "GRANT USAGE ON *.* TO `u`@`localhost` IDENTIFIED BY PASSWORD '*AB' WITH "
        "MAX_USER_CONNECTIONS 3\n"
        "GRANT SELECT, LOCK TABLES, INSERT ON `web1\\\\_shop`.* TO `u`@`localhost`\n"
        "GRANT SELECT, UPDATE ON `web1_shop`.* TO `u`@`localhost`\n"
        "GRANT DELETE ON `web1\\\\_shop`.`orders` TO `u`@`localhost`\n"
        "GRANT ALL PRIVILEGES ON `xweb1\\\\_shop`.* TO `u`@`localhost`\n"
        "GRANT EXECUTE ON `shop`.* TO `u`@`localhost`\n";
    // The escaped and the plain line both count for web1_shop, and their shared SELECT appears
    // once. LOCK TABLES is left out, as is the DELETE, which covers a single table.
    EXPECT_THAT(grantsOnDatabase(shown, "web1_shop"), ElementsAre("SELECT", "INSERT", "UPDATE"));
    // The name must match as a whole, and EXECUTE, the one privilege held on shop itself, is not
    // reported.
    EXPECT_THAT(grantsOnDatabase(shown, "shop"), ElementsAre());
    auto all = allowedGrantPrivileges();
    // ALL PRIVILEGES is spelled out as the full list of allowed privileges.
    EXPECT_THAT(grantsOnDatabase(shown, "xweb1_shop"),
                UnorderedElementsAreArray(all.begin(), all.end()));
    EXPECT_THAT(grantsOnDatabase("", "web1_shop"), ElementsAre());
}

// Dropped are the row with an empty user, the one without a tab and the blank one. Spaces around
// both fields are trimmed.
TEST(DatabaseAccountRules, AccountRowsSkipAnonymousAndMalformedLines) {
    auto accounts = parseAccountRows("shop\tlocalhost\n\tlocalhost\nnotab\n  app \t 10.0.0.1 \n\n");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].user, "shop");
    EXPECT_EQ(accounts[0].host, "localhost");
    EXPECT_EQ(accounts[1].user, "app");
    EXPECT_EQ(accounts[1].host, "10.0.0.1");
}

TEST(PMATempUserList, ExpiryEqualToNowIsKeptUntilTheNextSweep) {
    PMATempUsers list;
    PMAClock::time_point t0{std::chrono::seconds(1'000'000)};
    list.add({"pma_0000000000000001", "a", t0});
    list.add({"pma_0000000000000002", "b", t0 + std::chrono::seconds(5)});
    list.add({"pma_0000000000000003", "c", t0 - std::chrono::seconds(1)});
    // Only ...0004 is new, hence the count of 1. It gets the given time as its expiry, while
    // ...0002 keeps its own t0 + 5 s.
    EXPECT_EQ(list.adopt({"pma_0000000000000002", "pma_0000000000000004"}, t0), 1u);

    // An entry expires only once its time is strictly past: at t0 just the one from a second
    // before goes, and a nanosecond later the two set to t0 follow. Taking them also removes them
    // from the list.
    auto expired = list.takeExpired(t0);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].username, "pma_0000000000000003");
    expired = list.takeExpired(t0 + std::chrono::nanoseconds(1));
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].username, "pma_0000000000000001");
    EXPECT_EQ(expired[1].username, "pma_0000000000000004");

    // Adding a name already listed replaces its entry, so one remains with the later expiry.
    // Removing an unknown name does nothing.
    list.add({"pma_0000000000000002", "b", t0 + std::chrono::seconds(600)});
    list.remove("pma_0000000000000009");
    ASSERT_EQ(list.snapshot().size(), 1u);
    EXPECT_EQ(list.snapshot()[0].expiresAt, t0 + std::chrono::seconds(600));
}

TEST(SignonToken, FortyLowerCaseHexDigits) {
    std::string token(40, 'a');
    EXPECT_TRUE(isSignonToken(token));
    EXPECT_EQ(signonTokenPath(token), "/tmp/pma_signon_" + token);
    // The token becomes part of a path, so slashes and dots must not pass. The last three have the
    // right length of 40 and fail on their characters alone.
    for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), "A" + std::string(39, 'a'),
                            "../" + std::string(37, 'a'), std::string(40, 'g')}) {
        EXPECT_FALSE(isSignonToken(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::databases

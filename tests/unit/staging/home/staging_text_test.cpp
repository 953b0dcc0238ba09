// The text steps of a staging copy: path checks, .env values and keys, the pool's open_basedir.
#include <gtest/gtest.h>

#include "staging/home/staging_checks.hpp"
#include "staging/publish/pool_widen.hpp"
#include "staging/site/staging_env.hpp"

namespace tamrel::staging {
namespace {

TEST(StagingChecks, UserNamesAndPaths) {
    // A leading digit or underscore is accepted, while a hyphen, a capital and the empty name are
    // refused.
    for (const char* user : {"1abc", "_a", "alice"}) EXPECT_TRUE(stagingUsernameValid(user));
    for (const char* user : {"web-1", "Alice", ""}) EXPECT_FALSE(stagingUsernameValid(user));

    EXPECT_TRUE(stagingPathValid("alice", "/var/www/customers/alice/staging"));
    EXPECT_TRUE(stagingPathValid("alice", "/var/www/customers/alice/staging-blog"));
    // The second path begins like a valid one but climbs out through "..". The last shares the
    // text of alice's home yet is a sibling directory, not one beneath it.
    for (const char* path :
         {"/var/www/customers/alice/public_html", "/var/www/customers/alice/staging/../public_html",
          "/var/www/customers/bob/staging", "/var/www/customers/alicestaging"}) {
        EXPECT_FALSE(stagingPathValid("alice", path)) << path;
    }
    // The word must stand below the home, not in the user name.
    EXPECT_FALSE(stagingPathValid("staging1", "/var/www/customers/staging1/public_html"));

    // Paths are compared by whole components: /a/bc starts with the characters /a/b but lies
    // outside it, while a directory counts as within itself.
    EXPECT_TRUE(pathWithin("/a/b/c", "/a/b"));
    EXPECT_TRUE(pathWithin("/a/b", "/a/b"));
    EXPECT_FALSE(pathWithin("/a/bc", "/a/b"));
}

TEST(StagingEnv, KeysAreReplacedWholeAndValuesQuoted) {
    // The spaces around "=" and the whole old value go, while DB_PASSWORD_X, which only begins
    // with the key, keeps its line.
    EXPECT_EQ(
        replaceEnvKey("A=1\nDB_PASSWORD = old value\nDB_PASSWORD_X=2\n", "DB_PASSWORD", "new"),
        "A=1\nDB_PASSWORD=new\nDB_PASSWORD_X=2\n");
    // A key that is not there is not appended.
    EXPECT_EQ(replaceEnvKey("A=1\n", "DB_DATABASE", "x"), "A=1\n");
    // The value goes in literally: \1 and $1 must not be read as group references of a regex
    // replacement.
    EXPECT_EQ(replaceEnvKey("K=1\n", "K", "a\\1$1"), "K=a\\1$1\n");

    struct Case {
        const char* value;
        std::optional<std::string> quoted;
    } cases[] = {
        {"plain_Value-1.2", "plain_Value-1.2"},
        {"$1 x", "'$1 x'"},
        {"it's \"$x\" \\", R"("it's \"\$x\" \\")"},
        {"", "''"},
        {"line\nbreak", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(envValueQuoted(c.value), c.quoted) << c.value;
    // The length is passed because a C string would end at the NUL and be tested as the harmless
    // "nul".
    EXPECT_EQ(envValueQuoted(std::string("nul\0x", 5)), std::nullopt);
}

TEST(StagingPool, OpenBasedirBeginsWithTheHome) {
    const std::string home = "/var/www/customers/alice";
    // Only the first entry changes, from public_html to the home above it; the entries after it
    // keep their order.
    EXPECT_EQ(widenOpenBasedir("x = 1\nphp_admin_value[open_basedir] = "
                               "/var/www/customers/alice/public_html:/tmp/alice:/usr/share/php\n",
                               home),
              "x = 1\nphp_admin_value[open_basedir] = "
              "/var/www/customers/alice:/tmp/alice:/usr/share/php\n");
    // nullopt means there is nothing to write: here the list already begins with the home, and
    // below there is no such setting to widen.
    EXPECT_EQ(
        widenOpenBasedir("php_admin_value[open_basedir] = /var/www/customers/alice:/tmp\n", home),
        std::nullopt);
    EXPECT_EQ(widenOpenBasedir("pm = dynamic\n", home), std::nullopt);
}

}  // namespace
}  // namespace tamrel::staging

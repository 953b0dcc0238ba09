// Names and texts of a protected directory: the normalised path, its hash, the snippet forms and
// the password hashes nginx checks.
#include <crypt.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sitetools/webconf/htpasswd_hash.hpp"
#include "sitetools/webconf/protected_path.hpp"

namespace tamrel::sitetools {
namespace {

using ::testing::MatchesRegex;

// White space around the path, doubled slashes, "." and a final slash all fall away, and an empty
// result becomes "/". In "a/../../b/c" the first ".." cancels "a", the second has nothing left to
// cancel at the root, and "/b/c" remains.
TEST(ProtectedPath, SpellingsOfOnePathShareTheFiles) {
    struct Case {
        const char* given;
        const char* normalized;
    } cases[] = {
        {"admin", "/admin"},
        {"/admin/", "/admin"},
        {" /admin ", "/admin"},
        {"//admin/./", "/admin"},
        {"/", "/"},
        {"   ", "/"},
        {"", "/"},
        {"/../..", "/"},
        {"a/../../b/c", "/b/c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeProtectedPath(c.given), c.normalized) << c.given;
    }
    // The hash names both the password file and the snippet, so it has to be taken from the
    // normalised path; "admin" hashed as given would lead to other files.
    const std::string hash = pathHash("/admin");
    EXPECT_THAT(hash, MatchesRegex("[0-9a-f]{16}"));
    // The first 8 bytes of the SHA-256 digest of "/admin".
    EXPECT_EQ(hash, "84a04c248965d239");
    EXPECT_NE(pathHash("/admin2"), hash);
    EXPECT_EQ(htpasswdFilePath("alice", hash), "/var/www/customers/alice/.htpasswd_" + hash);
    EXPECT_EQ(htpasswdSnippetPath("alice", hash), "/etc/nginx/htpasswd.d/alice/" + hash + ".conf");
}

TEST(ProtectedPath, SnippetForms) {
    // With "^~" nginx does not go on to regular expression locations once this prefix is the
    // longest match, so such a location cannot answer for the directory without the password.
    EXPECT_EQ(buildHtpasswdSnippet("alice.test", "/admin", "Members", "/f"),
              "# Protected directory: alice.test/admin\n"
              "location ^~ /admin {\n"
              "    auth_basic \"Members\";\n"
              "    auth_basic_user_file /f;\n"
              "}\n");
    EXPECT_EQ(buildHtpasswdSnippet("alice.test", "/a/b", "R", "/f"),
              "# Protected directory: alice.test/a/b\nlocation ^~ /a/b {\n    auth_basic "
              "\"R\";\n    auth_basic_user_file /f;\n}\n");
    // The whole site gets no location block; the two directives stand bare and apply to the block
    // that includes the snippet.
    EXPECT_EQ(buildHtpasswdSnippet("alice.test", "/", "Members", "/f"),
              "# Protected directory: alice.test/ (whole site)\n"
              "auth_basic \"Members\";\n"
              "auth_basic_user_file /f;\n");
    // Only a comment is left, so the file stays in place without any directive.
    EXPECT_EQ(disabledHtpasswdSnippet("/admin"),
              "# protected directory /admin disabled by panel\n");
}

TEST(HtpasswdHash, BcryptThatNginxReads) {
    auto hash = bcryptHTPasswd("geheim");
    ASSERT_TRUE(hash) << hash.error().text();
    // Cost 10, then 53 characters: 22 of salt and 31 of digest.
    EXPECT_THAT(*hash, MatchesRegex("\\$2y\\$10\\$[./A-Za-z0-9]{53}"));
    // crypt() takes method, cost and salt from the stored hash, so getting the same string back
    // means that the password matches.
    EXPECT_STREQ(crypt("geheim", hash->c_str()), hash->c_str());
    EXPECT_NE(*bcryptHTPasswd("geheim"), *hash) << "each hash has its own salt";

    // 72 bytes is the most bcrypt takes in. One byte more is refused, since cutting it off would
    // let different long passwords match.
    EXPECT_TRUE(bcryptHTPasswd(std::string(72, 'x')));
    auto tooLong = bcryptHTPasswd(std::string(73, 'x'));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text(), "bcrypt hash: bcrypt: password length exceeds 72 bytes");
    // A NUL would end the password early: "ab\0cd" must not log in with "ab".
    EXPECT_FALSE(bcryptHTPasswd(std::string("ab\0cd", 5)));
    EXPECT_TRUE(bcryptHTPasswd(""));
}

}  // namespace
}  // namespace tamrel::sitetools

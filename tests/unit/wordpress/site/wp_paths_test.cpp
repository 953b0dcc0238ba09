/*
 * Checks how a customer, a document root and a WordPress path become one directory, and how a
 * directory leads back to its customer. The two directions are tied together: each directory that
 * resolves in the table must name the same customer again, since wp-cli runs as that user. The
 * last test shows what happens when no customer can be named. The paths are plain strings and are
 * not created first.
 */
#include <gtest/gtest.h>

#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_paths.hpp"

namespace tamrel::wordpress {
namespace {

constexpr const char* webRoot = "/var/www/customers";

struct ResolveCase {
    const char* user;
    const char* documentRoot;
    const char* wpPath;
    // One field serves both outcomes because the test folds the result into a single string: the
    // path on success, the error's text otherwise.
    const char* want;  // the directory, or the error text
};

TEST(WPPaths, ResolvePathConfinesTheInstallationToTheCustomersHome) {
    // The rows also fix which check speaks first. The 33-character name comes with a root that is
    // not its own, yet the error is about the name. The root of alice2 begins with the same
    // characters as alice's home, so a bare prefix comparison would let it through. Doubled and
    // trailing slashes in the root are folded away, while an empty segment in the WordPress path
    // is an error.
    const ResolveCase cases[] = {
        {"alice", "/var/www/customers/alice/public_html", "/",
         "/var/www/customers/alice/public_html"},
        {"alice", "/var/www/customers/alice/public_html", "/blog/",
         "/var/www/customers/alice/public_html/blog"},
        {"a_b", "/var/www/customers/a_b//site/", "/x/y", "/var/www/customers/a_b/site/x/y"},
        {"alice", "/var/www/customers/alice", "/wp", "/var/www/customers/alice/wp"},
        {"alice", "", "/", "/var/www/customers/alice/public_html"},
        {"Alice", "/var/www/customers/Alice", "/", "invalid linux_username"},
        {"al-ice", "/var/www/customers/al-ice", "/", "invalid linux_username"},
        {"abcdefghijabcdefghijabcdefghijabc", "/var/www/customers/x", "/",
         "invalid linux_username"},
        {"alice", "/var/www/customers/alice2", "/", "document_root escapes customer directory"},
        {"alice", "/var/www/customers/alice/../bob", "/",
         "document_root escapes customer directory"},
        {"alice", "alice/public_html", "/", "document_root escapes customer directory"},
        {"alice", "/var/www/customers/alice/public_html", "blog", "wp_path must start with /"},
        {"alice", "/var/www/customers/alice/public_html", "/a//b", "invalid wp_path segment: \"\""},
        {"alice", "/var/www/customers/alice/public_html", "/../x",
         "invalid wp_path segment: \"..\""},
        {"alice", "/var/www/customers/alice/public_html", "/.hidden",
         "invalid wp_path segment: \".hidden\""},
        {"alice", "/var/www/customers/alice/public_html", "/a b;\n",
         "invalid wp_path segment: \"a b;\\n\""},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.documentRoot + " " + c.wpPath);
        auto dir = resolvePath(webRoot, c.user, c.documentRoot, c.wpPath);
        std::string got = dir ? *dir : dir.error().text();
        EXPECT_EQ(got, c.want);
        if (dir) {
            // Every directory it accepts has its customer, so wp-cli always runs as someone.
            EXPECT_EQ(userFromPath(webRoot, *dir), c.user);
        } else {
            EXPECT_TRUE(errorIs(dir.error(), ErrorCode::invalidInput));
        }
    }
}

TEST(WPPaths, UserFromPathNamesTheCustomerBelowEitherBase) {
    // The base given comes first, with /var/www/customers still recognised beside it: carol is
    // found although the base is /srv/homes. A base must end at a path separator, so /srv/homesick
    // does not count as below /srv/homes. The base itself, with or without a trailing slash, names
    // nobody.
    const struct {
        const char* webRoot;
        const char* path;
        const char* user;
    } cases[] = {
        {webRoot, "/var/www/customers/alice", "alice"},
        {webRoot, "/var/www/customers/alice/public_html/blog", "alice"},
        {webRoot, "/var/www/customers/", ""},
        {webRoot, "/var/www/customers", ""},
        {webRoot, "/srv/alice/public_html", ""},
        {"/srv/homes", "/srv/homes/bob/public_html", "bob"},
        {"/srv/homes/", "/srv/homes/bob", "bob"},
        {"/srv/homes", "/var/www/customers/carol/x", "carol"},
        {"/srv/homes", "/srv/homesick/x", ""},
        {"/", "/alice/public_html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.webRoot) + " " + c.path);
        EXPECT_EQ(userFromPath(c.webRoot, c.path), c.user);
    }
}

TEST(WPPaths, APathUnderNoCustomerRunsNothing) {
    // With "/" as the base the path yields an empty user, as in the table above, and that must end
    // in an error instead of a site without an owner.
    auto site = wpSiteAt("/", "/alice/public_html");
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error().text(), "no customer owns /alice/public_html");
    EXPECT_TRUE(errorIs(site.error(), ErrorCode::invalidInput));
}

}  // namespace
}  // namespace tamrel::wordpress

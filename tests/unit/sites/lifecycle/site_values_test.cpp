// The checks that keep request values out of configuration text and inside the customer's home.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/customer/document_root.hpp"
#include "core/fs/clean_path.hpp"
#include "core/net/ip_text.hpp"
#include "sites/lifecycle/php_version_resolve.hpp"
#include "sites/vhosts/stale_vhosts.hpp"
#include "sites/vhosts/vhost_settings_check.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// The cleaning is done on the text alone and reads no directory. A ".." cancels the segment before
// it. In "a/../../b" the first one cancels "a" and the second has nothing left to cancel, so it
// stays and gives "../b". Under "/" surplus ".." segments vanish instead. The last row shows why
// prefix checks need the cleaned form: "alice" and "customers" are both cancelled, so a path that
// starts with the customers' directory ends up beside it, at /var/www/etc.
TEST(CleanPath, ResolvesLexically) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},
        {"/", "/"},
        {"//a//b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/../..", "/"},
        {"a/../../b", "../b"},
        {"/var/www/customers/alice/../../etc", "/var/www/etc"},
    };
    for (const Case& c : cases) EXPECT_EQ(fs::cleanPath(c.in), c.want) << c.in;
}

// A document root has to lie strictly below the web root: the root itself is refused, with or
// without a trailing slash. The web root may carry a trailing slash of its own, as the second
// accepted call shows.
TEST(DocumentRoot, InsideTheWebRoot) {
    const char* web = "/var/www/customers";
    EXPECT_TRUE(customer::validateDocumentRoot("/var/www/customers/alice/public_html", web));
    EXPECT_TRUE(customer::validateDocumentRoot("/var/www/customers/a", "/var/www/customers/"));
    for (const char* bad : {"/var/www/customers", "/var/www/customers/", "/var/www/customersX/a",
                            "/var/www/etc", "/var/www/customers/.."}) {
        auto ok = customer::validateDocumentRoot(bad, web);
        ASSERT_FALSE(ok) << bad;
        EXPECT_EQ(ok.error().text(), "document_root must be inside /var/www/customers") << bad;
    }
}

// This check is stricter than the web root one. It returns the path without its trailing slash, so
// callers should go on with the returned value and not with their input. The home itself is
// refused, and "alice2" must not pass as something inside "alice".
TEST(DocumentRoot, InsideTheCustomersOwnHome) {
    const char* home = "/var/www/customers/alice";
    EXPECT_EQ(customer::confineToCustomerHome("/var/www/customers/alice/public_html/", home, "root")
                  .value(),
              "/var/www/customers/alice/public_html");
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"/var/www/customers/bob/public_html", "root must be inside /var/www/customers/alice"},
        {"/var/www/customers/alice", "root must be inside /var/www/customers/alice"},
        {"/var/www/customers/alice2/x", "root must be inside /var/www/customers/alice"},
        {"/var/www/customers/alice/../bob/x", "root must not contain \"..\""},
        {"/var/www/customers/alice/a b", "root may only contain letters, digits and ._@+/-"},
        {"/var/www/customers/alice/x;", "root may only contain letters, digits and ._@+/-"},
        {"/var/www/customers/alice/{x}", "root may only contain letters, digits and ._@+/-"},
        {"/var/www/customers/alice/x\n", "root may only contain letters, digits and ._@+/-"},
        {"public_html", "root must be an absolute path"},
    };
    for (const Case& c : cases) {
        // The third argument is the field name that begins the error text, which lets one check
        // serve several request fields. The path with ".." would resolve to bob's home, yet it is
        // refused for the ".." itself and not for where it leads.
        auto ok = customer::confineToCustomerHome(c.path, home, "root");
        ASSERT_FALSE(ok) << c.path;
        EXPECT_EQ(ok.error().text(), c.error) << c.path;
    }
}

TEST(VhostSettingsCheck, AddressesAndValues) {
    for (const char* good :
         {"203.0.113.7", "203.0.113.0/24", "0.0.0.0/0", "2001:db8::1", "2001:db8::/32", "::/0"}) {
        // A prefix length of 0 is valid in both address families, so a rule covering the whole
        // address range can be written.
        EXPECT_TRUE(net::isIPOrCIDR(good)) << good;
    }
    // The limits are 32 bits for IPv4 and 128 for IPv6, so /33 and /129 are each one too many. A
    // slash needs digits alone after it, which rules out "/" and "/2x". The entries with ";" or a
    // space would end an nginx directive or add a second argument to it.
    for (const char* bad : {"", "all", "203.0.113.7/33", "2001:db8::/129", "203.0.113.0/",
                            "203.0.113.0/2x", "1.2.3.4;", "1.2.3.4 5.6.7.8", "unix:"}) {
        EXPECT_FALSE(net::isIPOrCIDR(bad)) << bad;
    }

    // Each call builds fresh settings that pass the check, so a case below fails for its own
    // change and not for one left by an earlier case.
    auto base = [] {
        return SiteVhostSettings{.Username = "alice",
                                 .Domain = "alice.test",
                                 .DocumentRoot = "/var/www/customers/alice/public_html",
                                 .PHPVersion = "8.2"};
    };
    EXPECT_TRUE(checkSiteVhostSettings(base(), "/var/www/customers"));
    struct Case {
        const char* name;
        std::function<void(SiteVhostSettings&)> change;
        const char* error;
    } cases[] = {
        {"alias",
         [](auto& s) {
             // The first alias is valid and the second is not, so the check has to go through the
             // list beyond its first entry. The error quotes the value at fault.
             s.Aliases = {"www.alice.test", "x;}"};
         },
         "invalid alias: \"x;}\""},
        {"preview", [](auto& s) { s.PreviewDomain = "a b"; }, "invalid preview domain: \"a b\""},
        {"deny entry", [](auto& s) { s.Access.DenyIPs = {"1.2.3.4; allow all"}; },
         "invalid deny list entry: \"1.2.3.4; allow all\""},
        {"proxy without port", [](auto& s) { s.AppType = "python"; }, "invalid app_port: 0"},
        {"subdomain root of another customer",
         [](auto& s) {
             // The values stand in the order name, document root, PHP version, app type and port.
             // The root lies inside the web root but in bob's home, so it is the customer's own
             // home that confines a subdomain.
             s.Subdomains = {{"sub.alice.test", "/var/www/customers/bob/x", "", "", 0}};
         },
         "subdomain document_root must be inside /var/www/customers/alice"},
        {"subdomain name",
         [](auto& s) {
             s.Subdomains = {{"sub.alice.test;", "", "", "container", 80}};
         },
         "invalid subdomain: \"sub.alice.test;\""},
        {"subdomain branch",
         [](auto& s) {
             s.Subdomains = {{"s.alice.test", "/var/www/customers/alice/s", "8", "", 0}};
         },
         "invalid subdomain php_version: \"8\""},
    };
    for (const Case& c : cases) {
        SiteVhostSettings s = base();
        c.change(s);
        auto ok = checkSiteVhostSettings(s, "/var/www/customers");
        ASSERT_FALSE(ok) << c.name;
        EXPECT_EQ(ok.error().text(), c.error) << c.name;
    }
    // Entries the vhost leaves out are not looked at.
    SiteVhostSettings skipped = base();
    // The first entry has no name and the second is a PHP site without a document root. Neither is
    // refused, even with "/etc" as a root. The container case above has no root either but is
    // still checked, as its name is refused.
    skipped.Subdomains = {{"", "/etc", "", "", 0}, {"x.test", "", "", "php", 0}};
    EXPECT_TRUE(checkSiteVhostSettings(skipped, "/var/www/customers"));
}

TEST(VhostServesHost, ServerNameLinesOnly) {
    const char* text =
        "server {\n  server_name example.com www.example.com;\n"
        "  # server_name commented.example.com;\n}\nserver { server_name _; }\n";
    EXPECT_TRUE(vhostServesHost(text, "WWW.Example.COM."));
    EXPECT_TRUE(vhostServesHost(text, " example.com "));
    EXPECT_FALSE(vhostServesHost(text, "commented.example.com"));
    EXPECT_FALSE(vhostServesHost(text, "_"));
    EXPECT_FALSE(vhostServesHost(text, ""));
}

TEST(PHPVersions, NumericOrder) {
    // A missing minor number counts as 0, and so does a part that is not a number: "x.3" becomes
    // {0, 3} and raises no error.
    EXPECT_EQ(splitPHPVer("8.10"), (std::pair{8, 10}));
    EXPECT_EQ(splitPHPVer("8"), (std::pair{8, 0}));
    EXPECT_EQ(splitPHPVer("x.3"), (std::pair{0, 3}));
    // Compared as text, "8.10" would sort before "8.9" because '1' is less than '9'. Splitting
    // gives {8, 9} and {8, 10}, which order correctly.
    EXPECT_TRUE(phpVersionLess("8.9", "8.10"));
    EXPECT_TRUE(phpVersionLess("7.4", "8.0"));
    EXPECT_FALSE(phpVersionLess("8.2", "8.2"));
}

// A branch with its pool directory stays; otherwise the highest such branch by number is used,
// and without any the request is kept.
TEST(PHPVersions, ResolvedAgainstThePoolDirectories) {
    // The directory is still empty here, so there is no branch to fall back on and "8.3" comes
    // back unchanged.
    test::TempDir root;
    EXPECT_EQ(resolveInstalledPHPVersion("8.3", root.path()), "8.3");
    // Two of these must not count as installed branches: "9.x" is not a number, and "9.0" lacks
    // its pool.d directory. Either would outrank 8.10 if it were let in, so the choice of "8.10"
    // below shows that both are passed over.
    for (const char* pools : {"8.9/fpm/pool.d", "8.10/fpm/pool.d", "9.x/fpm/pool.d", "9.0/fpm"}) {
        std::filesystem::create_directories(root / pools);
    }
    EXPECT_EQ(resolveInstalledPHPVersion("8.9", root.path()), "8.9");
    EXPECT_EQ(resolveInstalledPHPVersion("8.3", root.path()), "8.10");
}

}  // namespace
}  // namespace tamrel::sites

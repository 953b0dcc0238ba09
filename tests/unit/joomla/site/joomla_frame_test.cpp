// The Joomla frame's pure parts: the installation path, configuration.php and version readers,
// the option file of the database client, and the check of a download URL.
#include <gtest/gtest.h>

#include <map>

#include "core/mariadb/account_option_file.hpp"
#include "joomla/extensions/joomla_download_url.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {
namespace {

// Every absolute document root in the path table starts with this directory, followed by a
// customer's name.
constexpr const char* webRoot = "/var/www/customers";

TEST(JoomlaFrame, ResolvePathConfinesTheInstallationToTheCustomersHome) {
    // An empty document root falls back to public_html in the customer's home, so alice gets
    // /var/www/customers/alice/public_html. The home of alice2 begins with the same text as that
    // of alice and is still refused, so comparing bare string prefixes would not be enough. The
    // names web-1 and Web1 are refused although their document roots match them.
    const struct {
        const char* user;
        const char* documentRoot;
        // A lone slash means the document root itself. Other paths are checked segment by segment:
        // /shop/ loses its trailing slash, /a//b fails on the empty segment in the middle, and a.b
        // is refused just as the parent directory is.
        const char* joomlaPath;
        const char* want;  // the directory, or the error text
    } cases[] = {
        {"alice", "/var/www/customers/alice/public_html", "/",
         "/var/www/customers/alice/public_html"},
        {"alice", "/var/www/customers/alice/public_html", "/shop/",
         "/var/www/customers/alice/public_html/shop"},
        {"alice", "/var/www/customers/alice", "/cms", "/var/www/customers/alice/cms"},
        {"alice", "", "/", "/var/www/customers/alice/public_html"},
        {"web-1", "/var/www/customers/web-1", "/", "invalid linux_username"},
        {"Web1", "/var/www/customers/Web1", "/", "invalid linux_username"},
        {"alice", "/var/www/customers/alice2/public_html", "/",
         "document_root escapes customer directory"},
        {"alice", "/var/www/customers/alice/../bob/public_html", "/",
         "document_root escapes customer directory"},
        {"alice", "/var/www/customers/alice/public_html", "shop", "joomla_path must start with /"},
        {"alice", "/var/www/customers/alice/public_html", "/a//b",
         "invalid joomla_path segment: \"\""},
        {"alice", "/var/www/customers/alice/public_html", "/../x",
         "invalid joomla_path segment: \"..\""},
        {"alice", "/var/www/customers/alice/public_html", "/a.b",
         "invalid joomla_path segment: \"a.b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.documentRoot + " " + c.joomlaPath);
        auto dir = resolveJoomlaPath(webRoot, c.user, c.documentRoot, c.joomlaPath);
        // Success and failure fold into one string, so a row that fails unexpectedly prints its
        // error text beside the wanted directory.
        EXPECT_EQ(dir ? *dir : dir.error().text(), c.want);
    }
}

TEST(JoomlaFrame, APathUnderNoCustomerRunsNothing) {
    // With WEB_ROOT "/" the path has no customer: the command line would run as root.
    auto site = joomlaSiteAt("/", "/alice/public_html");
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error().text(), "no customer owns /alice/public_html");
}

// One text covers several rules at once. Double quotes inside single quotes survive, an escaped
// single quote loses its backslash, the bare word true is kept as text, $dbtype is left out of the
// result, and the later $db = 'second' does not replace alice_j.
TEST(JoomlaFrame, ConfigurationValuesAreTheFirstSingleQuotedAssignments) {
    const struct {
        // The database name and the prefix become part of backquoted table names in SQL, so my-db
        // and a prefix holding a backquote are errors. An empty prefix is valid, and a
        // double-quoted value is passed over without an error, which leaves the map empty.
        const char* text;
        std::map<std::string, std::string> want;
        // When this is nullptr the text must parse, and want is then the complete result: a
        // surplus key fails the row as a missing one does.
        const char* error;
    } cases[] = {
        {"<?php class JConfig {\n public $sitename = 'My \"Site\"';\n public $db = 'alice_j';\n"
         " public $dbtype = 'mysqli';\n public $user = 'alice_u';\n public $password = 'p\\'w';\n"
         " public $dbprefix = 'j_';\n public $host = 'localhost';\n public $offline = true;\n"
         " public $secret = 's';\n public $db = 'second';\n}",
         {{"sitename", "My \"Site\""},
          {"db", "alice_j"},
          {"user", "alice_u"},
          {"password", "p'w"},
          {"dbprefix", "j_"},
          {"host", "localhost"},
          {"offline", "true"},
          {"secret", "s"}},
         nullptr},
        {"public $db = 'my-db';", {}, "invalid $db value in configuration.php"},
        {"public $db = 'ok'; public $dbprefix = 'j`_';",
         {},
         "invalid $dbprefix value in configuration.php"},
        {"public $db = 'ok'; public $dbprefix = ''; public $offline = '0';",
         {{"db", "ok"}, {"dbprefix", ""}, {"offline", "0"}},
         nullptr},
        {"public $db = \"double\";", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = parseJoomlaConfigText(c.text);
        if (c.error != nullptr) {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().text(), c.error);
            // A failed result holds no values to compare, so error rows end here.
            continue;
        }
        ASSERT_TRUE(config) << config.error().text();
        std::map<std::string, std::string> got(config->values.begin(), config->values.end());
        EXPECT_EQ(got, c.want);
    }
}

// The three-part version needs all three constants. Without PATCH_VERSION the answer is the
// two-part 5.2, and a text with neither constants nor $RELEASE gives the word unknown instead of
// an error.
TEST(JoomlaFrame, VersionComesFromTheConstantsElseTheRelease) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"const MAJOR_VERSION = 5;\nconst MINOR_VERSION = 2;\nconst PATCH_VERSION = 3;", "5.2.3"},
        {"const MAJOR_VERSION = 5;\nconst MINOR_VERSION = 2;\npublic $RELEASE = '5.2';", "5.2"},
        {"public $RELEASE = '3.4';", "3.4"},
        {"<?php // nothing", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(joomlaVersionFromText(c.text), c.want) << c.text;
}

TEST(JoomlaFrame, TheDatabaseAccountComesOnlyFromASafeConfiguration) {
    // Quotes, backslashes and # are acceptable in a password because the option file quotes them.
    // A line break is refused, since the rest of the value could be read as an option of its own,
    // here plugin-dir; a lone carriage return counts as a break too. The account root is refused
    // by name.
    const struct {
        const char* user;
        const char* password;
        const char* error;  // nullptr: the option file is written
    } cases[] = {
        {"alice_u", "pa\"ss\\word # not a comment", nullptr},
        {"", "x", "database account of configuration.php: no $user"},
        {"root", "", "database account of configuration.php: $user root refused"},
        {"alice_u", "x\nplugin-dir=/home/alice",
         "database account of configuration.php: line "
         "break in $password"},
        {"alice\r_u", "x", "database account of configuration.php: line break in $user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // The configuration is filled by hand, so the refusals come from JoomlaDB::open and not
        // from the parser.
        JoomlaConfig config;
        config.values = {{"user", c.user}, {"password", c.password}};
        auto db = JoomlaDB::open(config);
        if (c.error != nullptr) {
            ASSERT_FALSE(db);
            EXPECT_EQ(db.error().text(), c.error);
        } else {
            ASSERT_TRUE(db) << db.error().text();
            // The client's name and two connection options come before the caller's two arguments,
            // which makes five. The MariaDB and MySQL clients accept --defaults-file only as the
            // first option, so nothing may be put before it.
            auto argv = db->argv("mysqldump", {"--single-transaction", "alice_j"});
            ASSERT_EQ(argv.size(), 5u);
            EXPECT_EQ(argv[0], "mysqldump");
            EXPECT_TRUE(argv[1].starts_with("--defaults-file=")) << argv[1];
            EXPECT_EQ(argv[2], "--protocol=socket");
        }
    }
    // Inside the double quotes a double quote and a backslash each gain a backslash, while a
    // single quote stays as it is.
    EXPECT_EQ(mariadb::optionFileQuoted("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
}

TEST(JoomlaFrame, DownloadURLsReachOnlyPublicAddresses) {
    const std::map<std::string, std::vector<std::string>> dns = {
        {"internal.test", {"127.0.0.1", "10.0.0.5"}},
        {"mixed.test", {"192.168.1.4", "fe80::1", "203.0.113.7", "198.51.100.1"}},
        {"mapped.test", {"::ffff:10.1.2.3", "::ffff:203.0.113.9"}},
        {"v6.test", {"::1", "fc00::2", "ff02::1", "2001:db8::5"}},
    };
    // Lookups go to the table above, so the test needs no network. The resolver's own error text
    // does not reach the caller, who gets "could not resolve host".
    net::HostResolver resolver = [&](const std::string& host) -> Result<std::vector<std::string>> {
        auto found = dns.find(host);
        if (found == dns.end()) return fail("no such host");
        return found->second;
    };
    // Without a port in the URL, https gives 443 and http gives 80. The scheme is matched in any
    // letter case, and a port in the URL wins.
    const struct {
        const char* url;
        const char* want;  // "host port address", or the error text
    } cases[] = {
        {"ftp://mixed.test/x.zip", "only http/https URLs are allowed"},
        {"https:///x.zip", "url has no host"},
        {"https://internal.test/x.zip", "host resolves only to internal/private addresses"},
        {"https://nowhere.test/x.zip", "could not resolve host"},
        {"https://mixed.test/x.zip", "mixed.test 443 203.0.113.7"},
        {"HTTP://mixed.test:8080/x.zip", "mixed.test 8080 203.0.113.7"},
        {"http://mapped.test/x.zip", "mapped.test 80 203.0.113.9"},
        {"https://v6.test/x.zip", "v6.test 443 2001:db8::5"},
        {"https://[::1]/x.zip", "host resolves only to internal/private addresses"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The IPv6 literal is answered with itself, without brackets. That keeps its row a check
        // of the address range; the table above would report an unknown host.
        net::HostResolver literalOrFake = [&](const std::string& host) {
            return host == "::1" ? Result<std::vector<std::string>>(std::vector<std::string>{"::1"})
                                 : resolver(host);
        };
        auto target = resolveSafeDownloadIP(c.url, literalOrFake);
        std::string got = target ? target->host + " " + target->port + " " + target->address
                                 : target.error().text();
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace tamrel::joomla

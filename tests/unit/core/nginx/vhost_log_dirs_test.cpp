/*
 * Checks how log directories are read out of vhost text and how such a directory is traced back to
 * a customer name.
 */
#include "core/nginx/vhost_log_dirs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Five directives give four results: the first two share a directory, which is listed once, in
// order of first appearance. In the custom path ".." removes "nginx" and "//./" collapses, leaving
// /var/log/custom. A file directly below the root gives "/".
TEST(VhostLogDirs, TakesTheDirectoriesOfAbsoluteLogFiles) {
    std::string_view vhost = R"(server {
    server_name example.org;
    access_log /var/www/customers/alice/logs/example.org.access.log combined;
    error_log  /var/www/customers/alice/logs/example.org.error.log warn;
	access_log	/srv/logs/x.log;
    access_log /var/log/nginx/../custom//./y.log;
    error_log /root.log;
}
)";
    EXPECT_THAT(nginx::vhostLogDirs(vhost),
                ElementsAre("/var/www/customers/alice/logs", "/srv/logs", "/var/log/custom", "/"));
}

// A directive counts when it is the first thing on its line, so one behind "server {" or behind
// another directive is passed over.
TEST(VhostLogDirs, SkipsWhatNamesNoDirectory) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"off", "access_log off;\n"},
        {"null device", "error_log /dev/null crit;\n"},
        {"relative path", "access_log logs/access.log;\n"},
        {"commented line", "# access_log /var/log/commented/a.log;\n"},
        {"not at a line start", "server { access_log /var/log/inline/a.log; }\n"},
        {"second directive on a line", "access_log off; error_log /var/log/second/e.log;\n"},
        {"other directive", "open_log_file_cache max=10;\nlog_format x '/var/log/f/a.log';\n"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(nginx::vhostLogDirs(c.text), IsEmpty()) << c.name;
    }
}

// The name is the component right below either tree; below the customers tree deeper parts are
// ignored, so bob_2/logs/deep gives "bob_2". The tree must end at a slash, hence "tamrel-sitesx"
// fails, and a name such as "-rf" or "root:root" gives nullopt.
TEST(CustomerOfLogDir, OnlyAValidUserNameBelowTheLogTreeOrTheCustomersTree) {
    struct Case {
        const char* dir;
        std::optional<std::string> user;
    } cases[] = {
        {"/var/log/tamrel-sites/alice", "alice"},
        {"/var/log/tamrel-sites", std::nullopt},
        {"/var/log/tamrel-sitesx/alice", std::nullopt},
        {"/var/log/tamrel-sites/-rf", std::nullopt},
        {"/var/www/customers/alice/logs", "alice"},
        {"/var/www/customers/alice", "alice"},
        {"/var/www/customers/bob_2/logs/deep", "bob_2"},
        {"/var/www/customers", std::nullopt},
        {"/var/www/customersx/alice/logs", std::nullopt},
        {"/var/www/customers/-rf/logs", std::nullopt},
        {"/var/www/customers/Alice/logs", std::nullopt},
        {"/var/www/customers/root:root/logs", std::nullopt},
        {"/srv/www/customers/alice/logs", std::nullopt},
        {"/var/www/html/logs", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nginx::customerOfLogDir(c.dir), c.user) << c.dir;
    }
}

}  // namespace
}  // namespace tamrel

// The rewrite of log paths of the earlier layout in vhosts, custom directives and pools.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "startup/sites/site_log_migration.hpp"

namespace tamrel::startup {
namespace {

// The rewrite hands back the new text and reports, through the set passed to it, the customers
// whose log paths it moved, so each case checks both. Only the directory part changes:
// /var/www/customers/alice/logs/a.test.access.log becomes
// /var/log/tamrel-sites/alice/a.test.access.log, with the file name and the rest of the line kept.
TEST(RewriteLegacyLogPaths, MovesEachCustomersLogsAndNothingElse) {
    struct Case {
        const char* text;
        const char* want;
        // Customers whose paths moved. Two lines of alice give one entry, the open_basedir line of
        // bob_2 is left alone, and a text without such a path leaves the set empty.
        std::set<std::string> users;
    } cases[] = {
        {"    access_log /var/www/customers/alice/logs/a.test.access.log veltrax;\n"
         "    error_log /var/www/customers/alice/logs/a.test.error.log;\n",
         "    access_log /var/log/tamrel-sites/alice/a.test.access.log veltrax;\n"
         "    error_log /var/log/tamrel-sites/alice/a.test.error.log;\n",
         {"alice"}},
        {"slowlog = /var/www/customers/bob_2/logs/php_slow.log\n"
         "php_admin_value[open_basedir] = /var/www/customers/bob_2:/tmp/bob_2\n",
         "slowlog = /var/log/tamrel-sites/bob_2/php_slow.log\n"
         "php_admin_value[open_basedir] = /var/www/customers/bob_2:/tmp/bob_2\n",
         {"bob_2"}},
        {"ErrorLog /var/www/customers/c/logs/x.apache-error.log\n"
         "CustomLog /var/www/customers/d-e/logs/x.apache-access.log combined\n",
         "ErrorLog /var/log/tamrel-sites/c/x.apache-error.log\n"
         "CustomLog /var/log/tamrel-sites/d-e/x.apache-access.log combined\n",
         {"c", "d-e"}},
        // Not a customer's log directory: left as it is.
        {"root /var/www/customers/alice/public_html/logs/;\n"
         "access_log /var/www/customers/Alice/logs/x.log;\n"
         "access_log /var/www/customers/alice/logsx/x.log;\n"
         "access_log /var/log/tamrel-sites/alice/x.log;\n",
         "root /var/www/customers/alice/public_html/logs/;\n"
         "access_log /var/www/customers/Alice/logs/x.log;\n"
         "access_log /var/www/customers/alice/logsx/x.log;\n"
         "access_log /var/log/tamrel-sites/alice/x.log;\n",
         {}},
    };
    for (const Case& c : cases) {
        // A new set for each case, so that names found in one text cannot turn up in the
        // comparison of the next.
        std::set<std::string> users;
        EXPECT_EQ(rewriteLegacyLogPaths(c.text, users), c.want) << c.text;
        EXPECT_EQ(users, c.users) << c.text;
    }
}

}  // namespace
}  // namespace tamrel::startup

/*
 * Checks how a vhost file's text reveals the customer it belongs to, and how customer and domain
 * names are normalised for comparing and locking. Inputs are plain strings, so no files are
 * needed.
 */
#include "sites/lifecycle/site_conflicts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sites/vhosts/stale_vhosts.hpp"

namespace tamrel::sites {
namespace {

// The name ends at a different sign in each header, as in "of ann;", "of ann-foo behind" and
// "(kim_x);", and keeps its own hyphen or underscore. Without a header, the log path's folder
// after "customers" gives "dave".
TEST(VhostFileCustomer, ReadsTheAgentsHeaderOrTheLogPaths) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> customer;
    };
    const Case cases[] = {
        {"site vhost",
         "# Managed by tamrel Sitedesk — site foo-bar.test of ann; rewritten on "
         "every change.\nserver {}\n",
         "ann"},
        {"proxy vhost",
         "# Managed by tamrel Sitedesk — site bar.test of ann-foo behind the "
         "Apache backend;\n",
         "ann-foo"},
        {"Apache backend",
         "# Managed by tamrel Sitedesk — Apache backend of x.test (kim_x); nginx "
         "in front\n",
         "kim_x"},
        {"older vhost without header",
         "server {\n    access_log /var/www/customers/dave/logs/d.test.access.log;\n}\n", "dave"},
        {"the server's own site", "<VirtualHost *:80>\n    DocumentRoot /var/www/html\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(vhostFileCustomer(c.text), c.customer) << c.name;
}

TEST(SiteConflicts, KeysAndCase) {
    // The second key is the part before the underscore; a plain name yields itself twice.
    EXPECT_THAT(creationCustomerKeys("kim_x"), ::testing::ElementsAre("kim_x", "kim"));
    EXPECT_THAT(creationCustomerKeys("kim"), ::testing::ElementsAre("kim", "kim"));
    EXPECT_EQ(lowerDomain("Dave.Example.TEST"), "dave.example.test");
}

}  // namespace
}  // namespace tamrel::sites

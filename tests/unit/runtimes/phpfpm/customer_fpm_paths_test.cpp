// Naming of the customers' own PHP-FPM masters.
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

#include <gtest/gtest.h>

#include "core/systemd/customer_slice_name.hpp"
#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"

namespace tamrel::runtimes {
namespace {

// The template unit runs in "tamrel-%i.slice", %i being the instance name: that must be the
// customer's slice for every user name, dashes included.
TEST(CustomerFPMNames, InstanceNamesTheCustomersSlice) {
    for (std::string user : {"alice", "web-1", "a_b-c"}) {
        std::string unit = customerFPMUnit(user);
        ASSERT_TRUE(unit.starts_with("tamrel-phpfpm@") && unit.ends_with(".service")) << unit;
        // "tamrel-phpfpm@" has 14 characters and ".service" has 8. For alice the unit name has 27,
        // so 27 - 14 - 8 = 5 characters from position 14 give "alice".
        std::string instance = unit.substr(14, unit.size() - 14 - 8);
        // In a slice name a plain dash marks a level of nesting, so the dash of web-1 has to be
        // escaped the same way in both names.
        EXPECT_EQ("tamrel-" + instance + ".slice", systemd::customerSliceName(user));
        EXPECT_EQ(
            fpmUsernameFromInstanceLink("/etc/systemd/system/multi-user.target.wants/" + unit),
            user);
    }
    EXPECT_NE(fpmTemplateUnitText().find("Slice=tamrel-%i.slice\n"), std::string_view::npos);
    EXPECT_NE(fpmTemplateUnitText().find("ExecStart=/usr/local/bin/tamrel-phpfpm-start %I\n"),
              std::string_view::npos);
}

TEST(CustomerFPMNames, InstanceLinksOfNoAcceptableUserGiveNothing) {
    // In turn: no instance, a dot, a raw dash, a capital letter and an escaped slash. The raw dash
    // fails because systemd's escaping reads it as "/"; web-1 is accepted only with its dash
    // escaped.
    for (const char* link : {"/x/tamrel-phpfpm@.service", "/x/tamrel-phpfpm@a.b.service",
                             "/x/tamrel-phpfpm@web-1.service", "/x/tamrel-phpfpm@Alice.service",
                             "/x/tamrel-phpfpm@a\\x2fb.service"}) {
        EXPECT_EQ(fpmUsernameFromInstanceLink(link), "") << link;
    }
    // The directory part is optional; a bare unit name is read as well.
    EXPECT_EQ(fpmUsernameFromInstanceLink("tamrel-phpfpm@bob.service"), "bob");
}

// The launcher and the master find the files where the agent writes them.
TEST(CustomerFPMNames, OwnMasterFilesLieWhereTheMasterReadsThem) {
    EXPECT_EQ(customerFPMDir("alice"), "/etc/tamrel/fpm/alice");
    EXPECT_EQ(customerFPMPoolPath("alice"), "/etc/tamrel/fpm/alice/pool.conf");
    EXPECT_EQ(customerFPMMasterConfPath("alice"), "/etc/tamrel/fpm/alice/php-fpm.conf");
    EXPECT_EQ(fpmTemplateUnitPath(), "/etc/systemd/system/tamrel-phpfpm@.service");
    // The master's configuration must include the very path the pool is written to, or the master
    // would start without that pool.
    EXPECT_NE(customerFPMMasterConf("alice").find("include = " + customerFPMPoolPath("alice")),
              std::string::npos);
}

TEST(CustomerFPMNames, AcceptableUsersCanStandInAPath) {
    // Most of these would change the path or the unit name built from them, such as a slash, a dot
    // or a leading dash.
    for (const char* bad : {"", "a.b", "a/b", "a\\b", "..", "-x", "Alice"}) {
        EXPECT_FALSE(acceptableFPMUser(bad)) << bad;
    }
    EXPECT_TRUE(acceptableFPMUser("web-1"));
}

}  // namespace
}  // namespace tamrel::runtimes

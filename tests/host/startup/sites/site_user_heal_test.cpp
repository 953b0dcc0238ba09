// A site whose Linux account vanished gets it back at start, with its tree handed over without
// following a link the customer left, and only when the site is still configured.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/linux_user.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "sites/accounts/customer_user.hpp"
#include "startup/sites/site_user_heal.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* webRoot = "/var/www/customers";

TEST(SiteUserHeal, ATrackedSiteGetsItsAccountBackAndItsTreeWithoutFollowingLinks) {
    const std::string home = std::string(webRoot) + "/shop";
    ASSERT_TRUE(sites::createLinuxUser("shop", home, false, webRoot));
    ASSERT_TRUE(sites::setCustomerLogsDir(home + "/logs", "shop"));
    shell("mkdir -p " + home + "/public_html && echo hi >" + home + "/public_html/index.html");
    // A file of root's the customer linked into its tree before the account went.
    shell("mkdir -p /srv/owned && echo secret >/srv/owned/file && ln -s /srv/owned/file " + home +
          "/public_html/link");
    // Site vhosts written to a directory of their own (NGINX_CONFIG_DIR).
    shell("mkdir -p /etc/nginx/tamrel-sites");
    put("/etc/nginx/tamrel-sites/shop-example.org.conf", "# vhost of shop\n");
    shell("userdel shop");
    // The old account's id, which the new account need not get again.
    shell("chown -R 4242:4242 " + home);
    ASSERT_FALSE(host::linuxUserExists("shop"));

    startup::healMissingSiteUsers(webRoot, "/etc/nginx/tamrel-sites");

    ASSERT_TRUE(host::linuxUserExists("shop"));
    EXPECT_EQ(ownerAndGroup(home), "shop:www-data");
    EXPECT_EQ(ownerAndGroup(home + "/public_html/index.html"), "shop:www-data");
    EXPECT_EQ(ownerAndGroup("/srv/owned/file"), "root:root");
    const std::string logs = sitelogs::siteLogDir("shop");
    EXPECT_EQ(stdfs::read_symlink(home + "/logs"), logs);
    EXPECT_EQ(ownerAndGroup(logs), "root:shop");
    EXPECT_EQ(modeOf(logs), 0750);

    // Converged: a second start changes nothing.
    auto state = hostState({home, logs, "/etc/passwd"});
    startup::healMissingSiteUsers(webRoot, "/etc/nginx/tamrel-sites");
    EXPECT_EQ(hostState({home, logs, "/etc/passwd"}), state);
    shell("rm -rf /etc/nginx/tamrel-sites");
}

TEST(SiteUserHeal, ALinkPlantedAtLogsLeavesItsTargetAlone) {
    const std::string home = std::string(webRoot) + "/blog";
    ASSERT_TRUE(sites::createLinuxUser("blog", home, false, webRoot));
    shell("rm -rf " + home + "/logs; mkdir -p /srv/planted && ln -s /srv/planted " + home +
          "/logs");
    shell("mkdir -p /etc/tamrel/fpm/blog && echo '[blog]' >/etc/tamrel/fpm/blog/pool.conf");
    shell("userdel blog");

    startup::healMissingSiteUsers(webRoot, nginx::sitesEnabledDir());

    ASSERT_TRUE(host::linuxUserExists("blog"));
    EXPECT_EQ(ownerAndGroup("/srv/planted"), "root:root");
    EXPECT_EQ(stdfs::read_symlink(home + "/logs"), "/srv/planted");
    shell("rm -rf /etc/tamrel/fpm/blog");
}

TEST(SiteUserHeal, UntrackedOrMisnamedDirectoriesGetNoAccount) {
    shell(std::string("mkdir -p ") + webRoot + "/gone " + webRoot + "/a " + webRoot + "/my-site");
    // Vhosts for the names that never qualify; none for "gone".
    put("/etc/nginx/sites-enabled/a-a.test.conf", "# vhost\n");
    put("/etc/nginx/sites-enabled/my-site-my.test.conf", "# vhost\n");

    startup::healMissingSiteUsers(webRoot, nginx::sitesEnabledDir());

    for (const char* user : {"gone", "a", "my-site"}) {
        EXPECT_FALSE(host::linuxUserExists(user)) << user;
    }
    shell(
        "rm -f /etc/nginx/sites-enabled/a-a.test.conf "
        "/etc/nginx/sites-enabled/my-site-my.test.conf");
}

}  // namespace
}  // namespace tamrel::test

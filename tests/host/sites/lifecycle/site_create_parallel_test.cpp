// Parallel POST /api/v1/sites against real useradd, nginx and PHP-FPM: requests for one site are
// serialised, requests for different sites all succeed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// On a host that systemd runs, as a Debian server is: each new customer gets its own PHP-FPM
// master through the sandbox's systemctl.
class SiteCreateParallel : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/systemd/system");
        SiteSuite::SetUpTestSuite();
    }
};

// Five requests for one site: one creates it, the others are refused before they change
// anything, so the site serves and nginx -t passes.
TEST_F(SiteCreateParallel, ParallelCreationsOfOneSite) {
    std::vector<std::future<HttpResponse>> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(
            std::async(std::launch::async, [] { return createSite(siteBody("pia", "pia.test")); }));
    }
    int created = 0;
    for (auto& request : requests) {
        HttpResponse r = request.get();
        if (r.status == 201) {
            ++created;
            continue;
        }
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    ::testing::AnyOf("another request is creating a site for customer pia",
                                     "another request is creating a site for domain pia.test"));
        EXPECT_EQ(r.json()["message"], "Site creation already in progress");
    }
    EXPECT_EQ(created, 1);
    waitForSite("pia.test");
    EXPECT_EQ(runShell("nginx -t").status, 0);
    EXPECT_EQ(runShell("getent passwd pia").status, 0);
}

// Twenty new customers at once: every site is made, and each serves PHP as its own customer.
TEST_F(SiteCreateParallel, TwentyParallelCreationsOfDifferentSitesAllSucceed) {
    std::vector<std::future<HttpResponse>> requests;
    for (int i = 0; i < 20; ++i) {
        std::string user = "par" + std::to_string(i);
        requests.push_back(std::async(
            std::launch::async, [user] { return createSite(siteBody(user, user + ".test")); }));
    }
    for (auto& request : requests) {
        HttpResponse r = request.get();
        EXPECT_EQ(r.status, 201) << r.body;
    }
    EXPECT_EQ(runShell("nginx -t").status, 0);
    for (int i = 0; i < 20; ++i) {
        const std::string user = "par" + std::to_string(i);
        EXPECT_TRUE(exists("/etc/tamrel/fpm/" + user + "/pool.conf")) << user;
        ASSERT_TRUE(fs::writeFileAtomic(
            "/var/www/customers/" + user + "/public_html/who.php",
            "<?php echo 'served as ', posix_getpwuid(posix_geteuid())['name'], \"\\n\";", 0644));
        waitForPage(user + ".test", "/who.php", "served as " + user + "\n");
    }
}

}  // namespace
}  // namespace tamrel::test

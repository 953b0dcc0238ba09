// The status answer of a site, read from a pool directory, a vhost directory and a home.
#include "sites/lifecycle/site_status.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// The JSON is compared as text, so the order of the keys counts as well as their values.
TEST(SiteStatus, AnswerKeysWithAndWithoutPoolAndVhost) {
    test::TempDir dir;
    Config cfg;
    cfg.webRoot = dir / "www";
    cfg.nginxConfigDir = dir / "nginx";
    cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
    const std::string home = dir / "www/alice";

    // Nothing has been written yet: the config list is null and not an empty array, while home_dir
    // is still built from webRoot and the name.
    EXPECT_EQ(dumpJson(toJson(readSiteStatus(cfg, "alice"))),
              R"({"username":"alice","webserver":"nginx","phpfpm_pool_active":false,)"
              R"("phpfpm_php_version":"","nginx_vhost_present":false,"nginx_configs":null,)"
              R"("disk_usage_bytes":0,"home_dir":")" +
                  home + R"("})");

    // The customer has a pool under two PHP versions; the answer below names 8.3, not 8.4.
    dir.write("php/8.3/pool.d/alice.conf", "[alice]\n");
    dir.write("php/8.4/pool.d/alice.conf", "[alice]\n");
    const std::string vhost = dir.write("nginx/alice-a.test.conf", "server {}\n");
    dir.write("nginx/bob-b.test.conf", "server {}\n");
    // The five bytes of "hello" are the whole disk_usage_bytes, so directories add nothing to the
    // sum.
    dir.write("www/alice/public_html/index.html", "hello");
    EXPECT_EQ(dumpJson(toJson(readSiteStatus(cfg, "alice"))),
              R"({"username":"alice","webserver":"nginx","phpfpm_pool_active":true,)"
              R"("phpfpm_php_version":"8.3","nginx_vhost_present":true,"nginx_configs":[")" +
                  vhost + R"("],"disk_usage_bytes":5,"home_dir":")" + home + R"("})");
}

}  // namespace
}  // namespace tamrel::sites

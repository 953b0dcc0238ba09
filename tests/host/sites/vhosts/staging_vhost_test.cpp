// The staging vhost and the PHP versions list through the running agent, on real nginx and
// php8.2-fpm.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* stagingVhost = "/etc/nginx/sites-enabled/stage-staging-stg-stage-test.conf";

std::string httpsPage(const std::string& host, const std::string& path) {
    return runShell("curl -sk --resolve " + host + ":443:127.0.0.1 https://" + host + path).output;
}

class StagingVhost : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("stage", "stage.test"));
        mustCreateSite(siteBody("other", "other.test"));
        shell(
            "mkdir -p /var/www/customers/stage/staging && echo staged-copy "
            ">/var/www/customers/stage/staging/index.html && chown -R stage:stage "
            "/var/www/customers/stage/staging");
    }

    static HttpResponse render(const std::string& path) {
        return client->post("/api/v1/sites/stage/staging-vhost",
                            Json{{"php_version", "8.2"},
                                 {"staging_path", path},
                                 {"staging_domain", "stg.stage.test"}});
    }
};

TEST_F(StagingVhost, ServesTheStagingCopyWithTheSymlinkRule) {
    HttpResponse r = render("/var/www/customers/stage/staging");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, std::string(R"({"data":{"path":")") + stagingVhost +
                          R"("},"error":null,"message":"Staging-Vhost gerendert"})");
    const std::string text = fileText(stagingVhost);
    EXPECT_THAT(text, HasSubstr("# tamrel Sitedesk — Staging vhost for stg.stage.test "
                                "(panel-owned — do not edit)\n# STAGING_PATH: "
                                "/var/www/customers/stage/staging\nserver {\n"));
    EXPECT_THAT(text, HasSubstr("    root /var/www/customers/stage/staging;\n"));
    EXPECT_THAT(text, HasSubstr("ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;"));
    EXPECT_THAT(text, HasSubstr("fastcgi_pass unix:/run/php/php8.2-fpm-stage.sock;"));
    size_t rules = 0;
    for (size_t at = text.find("disable_symlinks if_not_owner;"); at != std::string::npos;
         at = text.find("disable_symlinks if_not_owner;", at + 1)) {
        ++rules;
    }
    EXPECT_EQ(rules, 2u);
    EXPECT_EQ(modeOf(stagingVhost) & 07777, 0644u);
    EXPECT_TRUE(wait::until(
        20s, [] { return httpsPage("stg.stage.test", "/index.html") == "staged-copy\n"; }));
}

// Refused paths answer 400 and write nothing; a vhost nginx refuses is put back as it was.
TEST_F(StagingVhost, RefusesPathsOutsideTheOwnStagingTreeAndBrokenVhosts) {
    shell("rm -f " + std::string(stagingVhost) +
          " && mkdir -p /var/www/customers/other/staging-secret && ln -sfn "
          "/var/www/customers/other /var/www/customers/stage/staging-link && mkdir -p "
          "/var/www/customers/stage/via && ln -sfn /var/www/customers/other/staging-secret "
          "/var/www/customers/stage/via/staging");
    for (const char* path :
         {"/var/www/customers/other/staging", "/var/www/customers/stage/../other/staging",
          "/var/www/customers/stage/public_html", "/var/www/customers/stage/staging-link/x",
          "/var/www/customers/stage/via/staging", "/var/www/customers/stage/sta ging",
          "relative/staging"}) {
        HttpResponse r = render(path);
        EXPECT_EQ(r.status, 400) << path << r.body;
        EXPECT_THAT(r.body, HasSubstr("Invalid request body")) << path;
    }
    EXPECT_FALSE(exists(stagingVhost));

    ASSERT_EQ(render("/var/www/customers/stage/staging").status, 200);
    const std::string good = fileText(stagingVhost);
    shell("echo 'bogus_directive;' >/etc/nginx/conf.d/zz-broken.conf");
    HttpResponse r = client->post("/api/v1/sites/stage/staging-vhost",
                                  Json{{"php_version", "8.3"},
                                       {"staging_path", "/var/www/customers/stage/staging"},
                                       {"staging_domain", "stg.stage.test"}});
    shell("rm -f /etc/nginx/conf.d/zz-broken.conf");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.body, HasSubstr("nginx -t fehlgeschlagen"));
    EXPECT_EQ(fileText(stagingVhost), good);
}

// A staging domain that another customer's site serves is that customer's: 409, nothing written.
TEST_F(StagingVhost, RefusesAnotherCustomersDomain) {
    const std::string before = fileText("/etc/nginx/sites-enabled/other-other.test.conf");
    HttpResponse r = client->post("/api/v1/sites/stage/staging-vhost",
                                  Json{{"php_version", "8.2"},
                                       {"staging_path", "/var/www/customers/stage/staging"},
                                       {"staging_domain", "Other.test"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("domain Other.test is already served by the site of customer other"));
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/stage-staging-Other-test.conf"));
    EXPECT_EQ(fileText("/etc/nginx/sites-enabled/other-other.test.conf"), before);
}

// Only branches whose php-fpm program is installed: the added directories have none, and 8
// and 8.3.1 are no branch names.
TEST_F(StagingVhost, PHPVersionsListsBranchesWithTheirFPMProgram) {
    shell("mkdir -p /etc/php/8.9 /etc/php/10.0 /etc/php/8 /etc/php/8.3.1");
    HttpResponse r = client->get("/api/v1/php-versions");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":["8.2"],"error":null,"message":"OK"})");
    shell("rmdir /etc/php/8.9 /etc/php/10.0 /etc/php/8 /etc/php/8.3.1");
}

}  // namespace
}  // namespace tamrel::test

// The drop-ins of customer bob_x never reach the vhost of customer bob: on a fresh host each
// customer's drop-ins live in a folder of its own, and a host that holds both in the earlier
// "<user>_*.conf" layout is moved into folders at the agent's start.
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "sitetools/webconf/protected_path.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"
#include "wordpress/installation/wp_nginx_dropin.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string bobVhost = "/etc/nginx/sites-enabled/bob-bob.test.conf";
const std::string bobXVhost = "/etc/nginx/sites-enabled/bob_x-bob-x.test.conf";

// nginx reloads in the background: true once `host` answers `path` with `status` and the
// old workers no longer accept, so that the next answers come from the same configuration.
bool answers(const std::string& host, const std::string& path, const std::string& status) {
    if (!wait::until(
            30s, [&] { return statusOf(host, path) == status; }, 100ms))
        return false;
    waitForOldNginxWorkersToStopAccepting();
    return true;
}

class DropinFolders : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("bob", "bob.test"));
        // The account exists already, so creation lets the name that extends bob's through.
        shell("useradd -r -s /bin/false -m -d /var/www/customers/bob_x bob_x");
        mustCreateSite(siteBody("bob_x", "bob-x.test"));
    }
};

TEST_F(DropinFolders, BobsVhostLoadsNoneOfBobXsDropinsAlsoAfterTheEarlierLayout) {
    HttpResponse r = client->post(
        "/api/v1/htpasswd", Json{{"username", "bob_x"},
                                 {"domain", "bob-x.test"},
                                 {"path", "/members"},
                                 {"realm", "X"},
                                 {"users", Json::array({{{"username", "u"}, {"password", "p"}}})}});
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string hash = sitetools::pathHash("/members");
    const std::string snippet = fmt::format("/etc/nginx/htpasswd.d/bob_x/{}.conf", hash);
    EXPECT_EQ(r.json()["data"]["snippet_path"], snippet);
    EXPECT_TRUE(answers("bob-x.test", "/members/", "401"));
    EXPECT_EQ(statusOf("bob.test", "/members/"), "404");

    // The earlier layout, as a host upgraded from it holds it: the snippet beside the folders,
    // the vhosts with the include patterns, and a WordPress drop-in of bob's whose name starts
    // like bob_x's. nginx then hands bob_x's protection to bob.test too.
    const std::string legacySnippet = fmt::format("/etc/nginx/htpasswd.d/bob_x_{}.conf", hash);
    shell(fmt::format("mv {} {} && rmdir /etc/nginx/htpasswd.d/bob_x", snippet, legacySnippet));
    shell("sed -i -E 's#(/etc/nginx/[a-z]+\\.d/)(bob|bob_x)/\\*\\.conf;#\\1\\2_*.conf;#' " +
          bobVhost + " " + bobXVhost);
    ASSERT_THAT(fileText(bobVhost), HasSubstr("include /etc/nginx/htpasswd.d/bob_*.conf;"));
    const std::string legacyWP = "/etc/nginx/wordpress.d/bob_x_blog.conf";
    shell("mkdir -p /etc/nginx/wordpress.d");
    std::ofstream(legacyWP) << wordpress::wpNginxDropinText("/x/blog");
    shell("systemctl reload nginx");
    ASSERT_TRUE(answers("bob.test", "/members/", "401")) << "the earlier layout leaks";

    agent.reset();
    startAgent();
    EXPECT_FALSE(exists(legacySnippet));
    EXPECT_TRUE(exists(snippet));
    EXPECT_FALSE(exists(legacyWP));
    EXPECT_EQ(fileText("/etc/nginx/wordpress.d/bob/x_blog.conf"),
              wordpress::wpNginxDropinText("/x/blog"));
    for (const std::string& vhost : {bobVhost, bobXVhost}) {
        EXPECT_THAT(fileText(vhost), Not(HasSubstr("_*.conf;"))) << vhost;
    }
    EXPECT_THAT(fileText(bobVhost), HasSubstr("include /etc/nginx/htpasswd.d/bob/*.conf;"));
    EXPECT_TRUE(answers("bob.test", "/members/", "404"));
    EXPECT_EQ(statusOf("bob-x.test", "/members/"), "401");
}

}  // namespace
}  // namespace tamrel::test

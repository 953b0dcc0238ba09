// Routes that take a customer name act only for the agent's own customers and never on what
// another customer holds: a name without an account, another customer's domain and the system's
// own accounts are refused, and the domain in question keeps serving its page.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string vhostDir = "/etc/nginx/sites-enabled";

std::string vhostOf(const std::string& user, const std::string& domain) {
    return fmt::format("{}/{}-{}.conf", vhostDir, user, domain);
}

struct RouteCall {
    std::string method;
    std::string path;  // "{}" stands for the customer name
    Json body;
};

class CustomerClaims : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("bob", "bob.test"));
        mustCreateSite(siteBody("alice", "alice.test"));
    }

    static HttpResponse call(const RouteCall& route, const std::string& user) {
        return client->send({.method = route.method,
                             .path = "/api/v1" + fmt::format(fmt::runtime(route.path), user),
                             .json = route.body});
    }
};

// Nothing of bob's changes, and bob.test still shows bob's page.
TEST_F(CustomerClaims, StateChangesForAnUnknownCustomerOrAnotherCustomersDomainLeaveItServing) {
    const std::string bobVhost = fileText(vhostOf("bob", "bob.test"));
    const Json domain{{"domain", "bob.test"}};
    struct Case {
        std::string user;
        RouteCall route;
        int status;
    } cases[] = {
        {"aaa", {"POST", "/sites/{}/suspend", domain}, 404},
        {"aaa", {"POST", "/sites/{}/restore", domain}, 404},
        {"aaa", {"POST", "/sites/{}/disable", nullptr}, 404},
        {"aaa", {"POST", "/sites/{}/enable", nullptr}, 404},
        {"aaa", {"DELETE", "/sites/{}/vhost/bob.test", nullptr}, 404},
        {"aaa", {"PUT", "/sites/{}/nginx-directives", Json{{"directives", "return 503;"}}}, 404},
        {"alice", {"POST", "/sites/{}/suspend", domain}, 409},
        {"alice", {"POST", "/sites/{}/suspend", Json{{"domain", "BOB.test"}}}, 409},
        {"alice", {"POST", "/sites/{}/restore", domain}, 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.route.method + " " + c.route.path);
        HttpResponse r = call(c.route, c.user);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 409) {
            EXPECT_THAT(r.body, HasSubstr("customer bob"));
        }
    }
    EXPECT_FALSE(exists(vhostOf("aaa", "bob.test")));
    EXPECT_FALSE(exists(vhostOf("alice", "bob.test")));
    EXPECT_FALSE(exists(vhostOf("alice", "BOB.test")));
    EXPECT_FALSE(exists("/etc/nginx/custom.d/aaa.conf"));
    EXPECT_EQ(fileText(vhostOf("bob", "bob.test")), bobVhost);
    waitForSite("bob.test");
    EXPECT_THAT(page("bob.test", "/"), Not(HasSubstr("Website gesperrt")));

    // The customer's own suspension still works, and so does a repeated one.
    const RouteCall suspend{"POST", "/sites/{}/suspend", Json{{"domain", "alice.test"}}};
    EXPECT_EQ(call(suspend, "alice").status, 200);
    EXPECT_EQ(call(suspend, "alice").status, 200);
    EXPECT_EQ(call({"POST", "/sites/{}/restore", Json{{"domain", "alice.test"}}}, "alice").status,
              200);
    waitForSite("alice.test");
}

// root and www-data match the customer name pattern; each route answers as site creation does.
TEST_F(CustomerClaims, SystemAccountsAreRefusedOnEveryRouteThatTakesACustomerName) {
    const Json domain{{"domain", "bob.test"}};
    const RouteCall routes[] = {
        {"POST", "/sites", Json::object()},  // creation: the name goes in the body
        {"DELETE", "/sites/{}", nullptr},
        {"DELETE", "/sites/{}/vhost/bob.test", nullptr},
        {"PUT", "/sites/{}/reconfigure",
         Json{{"domain", "bob.test"}, {"php_version", "8.2"}, {"document_root", "public_html"}}},
        {"POST", "/sites/{}/staging-vhost", Json::object()},
        {"POST", "/sites/{}/suspend", domain},
        {"POST", "/sites/{}/restore", domain},
        {"POST", "/sites/{}/enable", nullptr},
        {"POST", "/sites/{}/disable", nullptr},
        {"GET", "/sites/{}/status", nullptr},
        {"GET", "/sites/{}/disk-usage", nullptr},
        {"GET", "/sites/{}/nginx-directives", nullptr},
        {"PUT", "/sites/{}/nginx-directives", Json{{"directives", "return 503;"}}},
        {"POST", "/sites/{}/import-htaccess", Json{{"doc_root", "/root"}}},
    };
    for (const std::string user : {"root", "www-data"}) {
        for (RouteCall route : routes) {
            if (route.path == "/sites") route.body = siteBody(user, "bob.test");
            SCOPED_TRACE(user + " " + route.method + " " + route.path);
            HttpResponse r = call(route, user);
            EXPECT_EQ(r.status, 403) << r.body;
            EXPECT_THAT(r.body, HasSubstr("is not a customer account managed by this agent"));
        }
        EXPECT_FALSE(exists(vhostOf(user, "bob.test")));
        EXPECT_FALSE(exists(fmt::format("/etc/nginx/custom.d/{}.conf", user)));
    }
    EXPECT_TRUE(exists("/root"));
    waitForSite("bob.test");
}

}  // namespace
}  // namespace tamrel::test

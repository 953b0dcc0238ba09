// Every route outside the site routes that takes a customer name refuses the system's own
// accounts with the answer site creation gives, before it reads or changes anything of theirs.
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// A request template that is sent once for each system account. The path goes through fmt::format,
// so any brace in it other than "{}" would be taken as a format field.
struct RouteCall {
    std::string method;
    std::string path;  // "{}" stands for the customer name
    Json body;         // a "username" of "{}" stands for it too
};

// Paths, sizes and change times of everything under the system's and the accounts' folders.
std::string treeState() {
    // The change time (%C@) moves on a chmod or chown as well as on a write, so changes that leave
    // the size alone show up too. Created or deleted files add or drop a line. -xdev keeps find
    // from descending into other mounted file systems, and sort makes two listings comparable
    // whatever order find walks in.
    return runShell("find /etc /root /var/www -xdev -printf '%p %s %C@\\n' 2>/dev/null | sort")
        .output;
}

// The body with the customer name in its "username" field, where that field is "{}".
Json bodyFor(Json body, const std::string& user) {
    // The is_object() test must come first, since value() throws on the null body of the GET
    // routes. Only the top-level field is filled in: the "u" inside the "users" list of /htpasswd
    // stays. The body is a copy, so the table keeps its "{}" for the next account.
    if (body.is_object() && body.value("username", "") == "{}") body["username"] = user;
    return body;
}

class SystemAccountRefusal : public AgentSuite {};

TEST_F(SystemAccountRefusal, RoutesTakingACustomerNameRefuseSystemAccounts) {
    // The bodies are filled in so that the account name is what gets a request refused; a missing
    // field could bring a 400 instead of the 403 expected below. A new route that takes a customer
    // name needs only a row here.
    const RouteCall routes[] = {
        {"POST", "/sites/{}/app/control", Json{{"action", "restart"}}},
        {"GET", "/sites/{}/app/status", nullptr},
        {"GET", "/sites/{}/app/logs", nullptr},
        {"POST", "/sites/{}/app/install-deps", Json::object()},
        {"POST", "/sites/{}/container/deploy", Json{{"image", "nginx:stable"}}},
        {"POST", "/sites/{}/container/control", Json{{"action", "restart"}}},
        {"GET", "/sites/{}/container/status", nullptr},
        {"GET", "/sites/{}/container/logs", nullptr},
        {"GET", "/sites/{}/container/images", nullptr},
        {"POST", "/sites/{}/container/images/prune", Json::object()},
        {"DELETE", "/slices/{}", nullptr},
        {"GET", "/slices/{}", nullptr},
        {"POST", "/customers/{}/slice", Json{{"cpu_percent", 100}, {"memory_mb", 512}}},
        {"DELETE", "/customers/{}/slice", nullptr},
        {"GET", "/customers/{}/slice-metrics", nullptr},
        {"PUT", "/phpconfig/{}",
         Json{{"php_version", "8.2"},
              {"document_root", "public_html"},
              {"memory_limit", "256M"},
              {"upload_max_filesize", "64M"},
              {"post_max_size", "64M"},
              {"max_execution_time", 60},
              {"max_input_time", 60}}},
        {"GET", "/sites/{}/composer/status", nullptr},
        {"POST", "/sites/{}/composer/install", Json::object()},
        {"POST", "/sites/{}/composer/update", Json::object()},
        {"GET", "/quota/{}", nullptr},
        {"DELETE", "/quota/{}", nullptr},
        {"GET", "/waf/exclusions/{}", nullptr},
        {"POST", "/waf/exclusions/{}", Json{{"exclusions", Json::array()}}},
        {"GET", "/waf/learned/{}", nullptr},
        {"POST", "/sites/{}/cli", Json{{"command", "ls"}}},
        {"GET", "/sites/{}/export", nullptr},
        {"POST", "/sites/{}/import", Json{{"archive", "/tmp/none.tar.gz"}}},
        {"GET", "/filemanager/list?username={}&path=/", nullptr},
        {"POST", "/ratelimit", Json{{"username", "{}"}, {"max_per_hour", 10}}},
        {"DELETE", "/ratelimit/{}", nullptr},
        {"GET", "/traffic/{}", nullptr},
        {"GET", "/stats/{}/domains", nullptr},
        {"POST", "/stats/data", Json{{"username", "{}"}}},
        {"GET", "/logs/{}?domain=bob.test", nullptr},
        {"GET", "/logs/{}/download?domain=bob.test", nullptr},
        {"GET", "/logs/{}/rotation?domain=bob.test", nullptr},
        {"POST", "/system/cleanup-site-logs", Json{{"username", "{}"}}},
        {"POST", "/system/cleanup-php-error-log", Json{{"username", "{}"}}},
        {"POST", "/sites/{}/malware-scan",
         Json{{"scan_id", 1}, {"callback_url", "https://panel.test/cb"}}},
        {"GET", "/sites/{}/screenshot?domain=bob.test", nullptr},
        {"POST", "/htpasswd",
         Json{{"username", "{}"},
              {"domain", "bob.test"},
              {"path", "/private"},
              {"realm", "Private"},
              {"users", Json::array({Json{{"username", "u"}, {"password", "pw-123456"}}})}}},
        {"DELETE", "/htpasswd", Json{{"username", "{}"}, {"path", "/private"}}},
        {"PUT", "/htpasswd/toggle",
         Json{{"username", "{}"}, {"domain", "bob.test"}, {"path", "/private"}, {"active", true}}},
        {"POST", "/errordocs",
         Json{{"username", "{}"}, {"status_code", 404}, {"document_path", "/404.html"}}},
        {"PUT", "/errordocs/toggle",
         Json{{"username", "{}"},
              {"status_code", 404},
              {"document_path", "/404.html"},
              {"active", true}}},
        {"DELETE", "/errordocs", Json{{"username", "{}"}}},
        {"POST", "/system/site-diagnostics", Json{{"username", "{}"}, {"domain", "bob.test"}}},
        {"POST", "/backup/{}/restore",
         Json{{"target", "local"},
              {"restic_password", "pw"},
              {"snapshot_id", "abcdef12"},
              {"type", "web"}}},
        {"POST", "/backup/{}/snapshots", Json{{"target", "local"}, {"restic_password", "pw"}}},
        {"POST", "/backup/{}/forget",
         Json{{"target", "local"}, {"restic_password", "pw"}, {"snapshot_id", "abcdef12"}}},
        {"POST", "/backup/{}/browse",
         Json{{"target", "local"},
              {"restic_password", "pw"},
              {"snapshot_id", "abcdef12"},
              {"path", "/"}}},
    };
    // Taken before the first request and compared once after the last, so a difference tells that
    // some call changed a file, but not which one.
    const std::string before = treeState();
    // On Debian the homes of these accounts are /root and /var/www, both within the folders that
    // treeState() lists.
    for (const std::string user : {"root", "www-data"}) {
        for (const RouteCall& route : routes) {
            // The checks below do not stop the loop, so each failure has to name its account and
            // route.
            SCOPED_TRACE(user + " " + route.method + " " + route.path);
            // The path is known only at run time, hence fmt::runtime. "/sites/{}/app/status" with
            // root becomes "/api/v1/sites/root/app/status"; a path without "{}", such as
            // "/htpasswd", comes out unchanged because fmt ignores unused arguments.
            HttpResponse r =
                client->send({.method = route.method,
                              .path = "/api/v1" + fmt::format(fmt::runtime(route.path), user),
                              .json = bodyFor(route.body, user)});
            EXPECT_EQ(r.status, 403) << r.body;
            // The status alone would not prove the reason: the screenshot route, for one, also
            // answers 403 for a domain that the customer does not serve.
            EXPECT_THAT(r.body, HasSubstr("is not a customer account managed by this agent"));
        }
    }
    EXPECT_EQ(treeState(), before);
}

}  // namespace
}  // namespace tamrel::test

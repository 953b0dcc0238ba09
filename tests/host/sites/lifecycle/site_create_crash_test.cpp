// An agent killed (SIGKILL) part-way through a site creation: at the next start the half-made
// site is rolled back from the creation's intent record, and the same creation then succeeds,
// leaving exactly one site.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_process.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

HttpResponse create(const AgentProcess& agent, const std::string& user) {
    HttpClient client(agent.baseUrl(), agent.token(), std::chrono::seconds(300));
    return client.post("/api/v1/sites", siteBody(user, user + ".test"));
}

// Polls for a change on the host the creation makes (a bounded loop of short polls: the step is
// an event on the host, not a time).
bool waitFor(const std::function<bool()>& seen) {
    for (int i = 0; i < 60'000; ++i) {
        if (seen()) return true;
        ::usleep(1000);
    }
    return false;
}

bool serves(const std::string& host) {
    return runShell("curl -s -H 'Host: " + host + "' http://127.0.0.1/")
               .output.find("Willkommen!") != std::string::npos;
}

TEST(SiteCreateCrash, KilledCreationIsRolledBackAndTheSameCreationSucceeds) {
    setUpWebGlobals();
    shell("systemctl start nginx && systemctl start php8.2-fpm");

    struct KillPoint {
        const char* name;
        std::function<bool(const std::string&)> reached;
    };
    const KillPoint points[] = {
        {"account made",
         [](const std::string& u) { return runShell("getent passwd " + u).status == 0; }},
        {"pool written",
         [](const std::string& u) {
             return exists("/etc/php/8.2/fpm/pool.d/" + u + ".conf") ||
                    exists("/etc/tamrel/fpm/" + u + "/pool.conf");
         }},
        {"own master set up", [](const std::string& u) { return exists("/etc/tamrel/fpm/" + u); }},
        {"vhost written",
         [](const std::string& u) {
             return exists("/etc/nginx/sites-enabled/" + u + "-" + u + ".test.conf");
         }},
    };
    int n = 0;
    int killedPartWay = 0;
    for (const KillPoint& point : points) {
        const std::string user = "crash" + std::to_string(n++);
        auto agent = std::make_unique<AgentProcess>();
        ASSERT_TRUE(agent->start());
        auto request = std::async(std::launch::async, [&] { return create(*agent, user); });
        ASSERT_TRUE(waitFor([&] { return point.reached(user); })) << point.name;
        ASSERT_TRUE(agent->signal(SIGKILL));
        ASSERT_TRUE(agent->waitExit());
        HttpResponse killed = request.get();
        const bool finishedFirst = killed.status == 201;

        agent = std::make_unique<AgentProcess>();
        ASSERT_TRUE(agent->start());
        if (!finishedFirst) {
            ++killedPartWay;
            EXPECT_TRUE(agent->waitForLog("rolling back a site creation that did not finish"))
                << point.name;
            EXPECT_NE(runShell("getent passwd " + user).status, 0) << point.name;
            EXPECT_FALSE(exists("/var/www/customers/" + user)) << point.name;
            EXPECT_NE(runShell("pgrep -f 'fpm/" + user.substr(0, 1) + "[" + user.substr(1, 1) +
                               "]" + user.substr(2) + "/php-fpm.conf'")
                          .status,
                      0)
                << point.name;
            HttpResponse again = create(*agent, user);
            EXPECT_EQ(again.status, 201) << point.name << ": " << again.body;
        }
        EXPECT_EQ(runShell("ls /var/lib/tamrel/intents | wc -l").output, "0\n") << point.name;
        EXPECT_EQ(runShell("ls /etc/nginx/sites-enabled | grep -c '^" + user + "-'").output, "1\n")
            << point.name;
        EXPECT_EQ(runShell("nginx -t").status, 0) << point.name;
        EXPECT_TRUE(waitFor([&] { return serves(user + ".test"); })) << point.name;
    }
    // A creation seldom outruns the polls; most kills must land part-way to test anything.
    EXPECT_GE(killedPartWay, 3);
}

}  // namespace
}  // namespace tamrel::test

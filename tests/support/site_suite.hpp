#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {

// A suite whose tests create sites through one running agent: the host-wide web pieces laid
// down, nginx and the shared PHP-FPM master running, then the agent started. A suite that
// prepares more declares its own SetUpTestSuite around startWebServer() and startAgent().
class SiteSuite : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
    }

    static void startWebServer() {
        setUpWebGlobals();
        shell("systemctl start nginx && systemctl start php8.2-fpm");
    }

    // Site creation waits for PHP-FPM masters and nginx reloads: the bound is for a loaded
    // machine, and only a hung agent reaches it.
    static HttpResponse createSite(const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(900));
        return slow.post("/api/v1/sites", body);
    }

    static void mustCreateSite(const Json& body) {
        HttpResponse r = createSite(body);
        ASSERT_EQ(r.status, 201) << r.body;
    }
};

}  // namespace tamrel::test

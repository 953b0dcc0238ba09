#pragma once

// What the error-document and directory-protection tests share: one PHP site of the customer
// alice created through the API with real nginx serving it, and the pages it serves.

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {

inline const std::string aliceRoot = "/var/www/customers/alice/public_html";

// The status of `path` on alice's site; `curlArgs` adds credentials and the like.
inline std::string aliceStatus(const std::string& path, const std::string& curlArgs = "") {
    return runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: alice.test' " + curlArgs +
                    " http://127.0.0.1" + path)
        .output;
}

inline std::string alicePage(const std::string& path) {
    return runShell("curl -s -H 'Host: alice.test' http://127.0.0.1" + path).output;
}

// nginx reloads in the background: waits until `probe` gives `want`, and fails the test if it
// never does.
template <class Probe, class Want>
void waitUntil(Probe probe, const Want& want) {
    if (wait::until(std::chrono::seconds(120), [&] { return probe() == want; }))
        waitForOldNginxWorkersToStopAccepting();
    EXPECT_EQ(probe(), want);
}

// A suite with the agent running and alice's site served on port 80.
class AliceSite : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        setUpWebGlobals();
        shell("systemctl start nginx && systemctl start php8.2-fpm");
        startAgent();
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        HttpResponse r = slow.post("/api/v1/sites", Json{{"username", "alice"},
                                                         {"domain", "alice.test"},
                                                         {"document_root", "public_html"},
                                                         {"php_version", "8.2"}});
        ASSERT_EQ(r.status, 201) << r.body;
        ASSERT_TRUE(fs::writeFileAtomic(aliceRoot + "/plain.txt", "plain\n", 0644));
        waitUntil([] { return aliceStatus("/plain.txt"); }, "200");
    }

    void TearDown() override { clearSystemctlFailures(); }

    // DELETE with a JSON body, as the panel sends it.
    static HttpResponse del(const std::string& path, const Json& body) {
        return client->send({.method = "DELETE", .path = path, .json = body});
    }
};

}  // namespace tamrel::test

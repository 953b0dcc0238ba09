#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "support/agent_process.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {

// A suite whose tests share one running agent, started before the first test and stopped after
// the last. A suite that prepares the host first declares its own SetUpTestSuite and calls
// startAgent() at its end.
class AgentSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { startAgent(); }
    static void TearDownTestSuite() {
        client.reset();
        agent.reset();
    }

    static void startAgent(AgentOptions options = {}) {
        agent = std::make_unique<AgentProcess>();
        ::testing::AssertionResult started = agent->start(std::move(options));
        client = std::make_unique<HttpClient>(agent->baseUrl(), agent->token());
        ASSERT_TRUE(started);
    }

    static inline std::unique_ptr<AgentProcess> agent;
    static inline std::unique_ptr<HttpClient> client;  // sends the agent's token
};

}  // namespace tamrel::test

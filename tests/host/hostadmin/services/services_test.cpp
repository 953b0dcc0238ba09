// The services overview through the API, with the sandbox's systemctl reporting the states this
// test gives the units (a unit without one is not installed).
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

class Services : public AgentSuite {};

void unitState(const std::string& unit, const std::string& active, const std::string& sub) {
    std::ofstream("/run/sandbox/units/" + unit + ".show")
        << "ActiveState=" << active << "\nSubState=" << sub << "\n";
}

TEST_F(Services, ListsTheUnitsThatRunOrShouldRunInListOrder) {
    shell("systemctl enable mariadb && systemctl disable postfix");
    unitState("certbot.timer", "active", "waiting");
    unitState("mariadb", "failed", "failed");  // enabled and failed: shown
    unitState("postfix", "inactive", "dead");  // installed, switched off: left out
    unitState("nginx", "active", "running");

    HttpResponse res = client->get("/api/v1/system/services");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(), Json({{"data",
                                 {{{"name", "nginx"},
                                   {"active", true},
                                   {"status", "active"},
                                   {"sub_state", "running"}},
                                  {{"name", "mariadb"},
                                   {"active", false},
                                   {"status", "failed"},
                                   {"sub_state", "failed"}},
                                  {{"name", "certbot.timer"},
                                   {"active", true},
                                   {"status", "active"},
                                   {"sub_state", "waiting"}}}},
                                {"error", nullptr},
                                {"message", "OK"}}));
}

}  // namespace
}  // namespace tamrel::test

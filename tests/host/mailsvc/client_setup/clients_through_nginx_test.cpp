// Mail clients reach the agent through the autoconfiguration vhost nginx serves on port 80, each
// client with an allowance of its own although every request comes from nginx on loopback; and
// neither nginx's forwarded requests nor a panel call on this host are kept out by a local
// account holding idle connections to the agent's port.
#include <signal.h>

#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* holderScript = "/tmp/hold_idle.py";
constexpr const char* holderState = "/tmp/hold_idle.state";

// Holds N idle connections to 127.0.0.1:PORT, opening again every second those the agent closed;
// writes its process id and the connections it found open at each round to the state file. Ends
// by itself after a few minutes should nobody stop it.
constexpr const char* holderText = R"(import os, resource, select, socket, sys, time
port, total, state = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
end = time.monotonic() + 300
while time.monotonic() < end:
    poll = select.poll()
    for s in held:
        poll.register(s, select.POLLIN)
    ended = {fd for fd, _ in poll.poll(0)}
    for s in [s for s in held if s.fileno() in ended]:
        held.remove(s)
        s.close()
    with open(state, "w") as f:
        f.write(f"{os.getpid()} {len(held)}\n")
    while len(held) < total:
        try:
            held.append(socket.create_connection(("127.0.0.1", port)))
        except OSError:
            break
    time.sleep(1)
)";

// The status of a client-config request through nginx's port 80 from the loopback address `from`.
std::string throughNginx(const std::string& from) {
    return runShell(
               fmt::format("curl -s --max-time 60 --interface {} -o /dev/null -w '%{{http_code}}' "
                           "-H 'Host: autoconfig.clients.test' "
                           "'http://127.0.0.1/mail/config-v1.1.xml?emailaddress=a%40clients.test'",
                           from))
        .output;
}

class ClientsThroughNginx : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The start writes the catch-all autoconfiguration vhost that forwards to its port.
        startAgent();
        shell("systemctl restart nginx");
        ASSERT_TRUE(wait::until(60s, [] { return throughNginx("127.0.0.2") == "200"; }))
            << throughNginx("127.0.0.2") << agent->output();
        ASSERT_TRUE(fs::writeFileAtomic(holderScript, holderText, 0644));
    }
};

// 40 requests at once from the loopback address `from`, more than a client's allowance
// whatever comes back meanwhile, each with the extra curl arguments `args` ({} is the request's
// number); their statuses, one a line.
std::string burstThroughNginx(const std::string& from, const std::string& args = "") {
    return runShell(fmt::format("seq 40 | xargs -P 40 -I{{}} curl -s --max-time 60 --interface {} "
                                "-o /dev/null -w '%{{http_code}}\\n' {} "
                                "-H 'Host: autoconfig.clients.test' "
                                "http://127.0.0.1/mail/config-v1.1.xml",
                                from, args))
        .output;
}

TEST_F(ClientsThroughNginx, EachClientBehindNginxHasItsOwnAllowance) {
    const std::string burst = burstThroughNginx("127.0.0.6");
    EXPECT_THAT(burst, HasSubstr("200"));
    EXPECT_THAT(burst, HasSubstr("429"));  // the limit holds behind nginx
    EXPECT_EQ(throughNginx("127.0.0.7"), "200");
    // A client cannot name others for itself: nginx sets X-Real-IP whatever the client sent.
    EXPECT_THAT(burstThroughNginx("127.0.0.8", "-H 'X-Real-IP: 192.0.2.{}'"), HasSubstr("429"));
}

TEST_F(ClientsThroughNginx, LocalAccountsIdleConnectionsKeepOutNeitherNginxNorThePanel) {
    for (int connections : {64, 2048}) {
        shell(
            fmt::format("rm -f {0} && runuser -u nobody -- python3 {1} {2} {3} {0} "
                        ">/tmp/hold_idle.log 2>&1 &",
                        holderState, holderScript, agent->port(), connections));
        // The holder has filled its places once and found the agent's cap on them.
        std::string state;
        ASSERT_TRUE(wait::until(120s,
                                [&] {
                                    state = fileText(holderState);
                                    return state.find(' ') != std::string::npos &&
                                           std::stoi(state.substr(state.find(' '))) >= 64;
                                }))
            << connections << ": " << state << fileText("/tmp/hold_idle.log");

        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(throughNginx(fmt::format("127.0.0.{}", 20 + i)), "200") << connections;
        }
        HttpResponse panel = client->get("/api/v1/system/version");
        EXPECT_EQ(panel.status, 200) << connections << ": " << panel.body;

        const int holder = std::stoi(fileText(holderState));
        ASSERT_EQ(::kill(holder, SIGKILL), 0);
    }
}

}  // namespace
}  // namespace tamrel::test

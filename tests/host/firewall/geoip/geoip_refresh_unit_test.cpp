// The refresh service's own command, run by hand with sh as systemd would run it: it refreshes
// through the running agent, and sends nothing to another server that took the agent's port,
// even one whose certificate the host trusts.
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "geoip_sources.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* servicePath = "/etc/systemd/system/tamrel-geoip-refresh.service";

// The script systemd hands to /bin/sh: ExecStart's quoted argument after "-c", with systemd's
// "%%", "$$" and "\\" undone.
std::string unitScript() {
    const std::string unit = fileText(servicePath);
    const std::string start = "ExecStart=/bin/sh -c '";
    size_t at = unit.find(start);
    if (at == std::string::npos) return "";
    at += start.size();
    std::string quoted = unit.substr(at, unit.find("'\n", at) - at);
    std::string script;
    for (size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if ((c == '%' || c == '$' || c == '\\') && i + 1 < quoted.size() && quoted[i + 1] == c) {
            ++i;
        }
        script += c;
    }
    return script;
}

// Runs the unit's command with the variables of the agent's environment file, as systemd does.
CommandResult runUnitCommand() {
    std::ofstream("/tmp/geoip-refresh.sh") << unitScript();
    return runShell("set -a && . /etc/tamrel/agent.env && set +a && sh /tmp/geoip-refresh.sh");
}

constexpr const char* impostorScript = R"PY(
import http.server, ssl, sys
class Catch(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def record(self):
        with open(sys.argv[2], 'a') as l: l.write(self.requestline + '\n' + str(self.headers))
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    do_GET = record
    do_POST = record
srv = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Catch)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[3] + '/cert.pem', sys.argv[3] + '/key.pem')
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
srv.serve_forever()
)PY";

class GeoipRefreshUnitTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        geoip::startSources();
        geoip::serve(geoip::countryPath("de", false), "192.0.2.0/24\n");
        startAgent();
        shell(
            fmt::format("mkdir -p /etc/tamrel && printf 'AGENT_TOKEN=%s\\n' '{}' > "
                        "/etc/tamrel/agent.env && chmod 600 /etc/tamrel/agent.env",
                        agent->token()));
    }
};

TEST_F(GeoipRefreshUnitTest, TheUnitRefreshesThroughTheAgentAndNeverThroughAnImpostor) {
    HttpResponse set = client->post("/api/v1/firewall/geoip", {{"countries", {"de"}}});
    ASSERT_EQ(set.status, 200) << set.body;
    ASSERT_THAT(fileText(servicePath), HasSubstr("--cacert /etc/tamrel/agent-tls/cert.pem"));

    const size_t before = agent->logs().size();
    CommandResult refreshed = runUnitCommand();
    EXPECT_EQ(refreshed.status, 0) << refreshed.output;
    EXPECT_THAT(refreshed.output, HasSubstr(R"("cidr_v4":1)"));
    const std::vector<Json> logs = agent->logs();
    bool served = false;
    for (size_t i = before; i < logs.size(); ++i) {
        served |= logs[i].value("msg", "") == "request" &&
                  logs[i].value("path", "") == "/api/v1/firewall/geoip/refresh" &&
                  logs[i].value("status", 0) == 200;
    }
    EXPECT_TRUE(served);

    // A refusal fails the unit's run.
    shell("sed -i 's/^AGENT_TOKEN=.*/AGENT_TOKEN=wrong/' /etc/tamrel/agent.env");
    EXPECT_NE(runUnitCommand().status, 0);
    shell(fmt::format("sed -i 's/^AGENT_TOKEN=.*/AGENT_TOKEN={}/' /etc/tamrel/agent.env",
                      agent->token()));

    // The agent is gone and another server holds its port with a certificate for localhost
    // that the host's CA bundle trusts.
    const int port = agent->port();
    client.reset();
    agent.reset();
    shell(
        "mkdir -p /tmp/impostor && cd /tmp/impostor && openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -days 2 -keyout key.pem -out cert.pem -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null && "
        "cat cert.pem >> /etc/ssl/certs/ca-certificates.crt");
    std::ofstream("/tmp/impostor/serve.py") << impostorScript;
    shell(
        fmt::format("/usr/bin/python3 /tmp/impostor/serve.py {} /tmp/impostor/seen.log "
                    "/tmp/impostor >/dev/null 2>&1 &",
                    port));
    ASSERT_TRUE(wait::until(30s, [&] {
        return runShell(fmt::format("curl -s -o /dev/null https://localhost:{}/", port)).status ==
               0;
    }));

    CommandResult refused = runUnitCommand();
    EXPECT_NE(refused.status, 0) << refused.output;
    const std::string seen = fileText("/tmp/impostor/seen.log");
    EXPECT_THAT(seen, Not(HasSubstr("geoip/refresh")));
    EXPECT_THAT(seen, Not(HasSubstr("Authorization")));
    EXPECT_THAT(seen, Not(HasSubstr("host-test-token")));
}

}  // namespace
}  // namespace tamrel::test

// The agent's own server over HTTPS: what an attacker sends gets a prompt answer, a huge body is
// refused without the agent's memory growing by it, and every request log line stays JSON.
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

// Sends `request` over TLS and returns what comes back until the server closes (at most 30 s);
// the client keeps its side open, so the answer cannot wait for more bytes from it.
std::string exchangeOverTls(int port, const std::string& request) {
    fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
    timeval limit{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd.get());
    if (SSL_connect(ssl.get()) != 1) return {};
    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buf[4096];
    for (int n; (n = SSL_read(ssl.get(), buf, sizeof(buf))) > 0;) answer.append(buf, n);
    return answer;
}

// Resident memory of a process in KiB.
long residentKiB(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

class AgentLimits : public AgentSuite {};

TEST_F(AgentLimits, HundredMegabyteJsonBodyAnswers413WithoutMemoryGrowth) {
    ASSERT_EQ(runShell("head -c 100000000 /dev/zero | tr '\\0' ' ' >/tmp/big.json").status, 0);
    HttpClient client(agent->baseUrl(), agent->token());
    ASSERT_EQ(client.get("/health").status, 200);
    long before = residentKiB(agent->pid());
    for (const char* how : {"", "-H 'Transfer-Encoding: chunked'"}) {
        CommandResult r = runShell(fmt::format(
            "curl -sk --max-time 120 -o /tmp/answer -w '%{{http_code}}' -H 'Authorization: "
            "Bearer {}' -H 'Content-Type: application/json' {} --data-binary @/tmp/big.json "
            "{}/api/v1/sites",
            agent->token(), how, agent->baseUrl()));
        EXPECT_EQ(r.output, "413") << how;
    }
    long after = residentKiB(agent->pid());
    EXPECT_LT(after - before, 40 * 1024) << before << " KiB before, " << after << " KiB after";
    EXPECT_EQ(client.get("/health").status, 200);
}

TEST_F(AgentLimits, AttacksGetPromptAnswersOverTls) {
    struct Case {
        const char* what;
        std::string request;
        const char* statusLine;
    };
    const Case cases[] = {
        {"negative length", "POST /api/v1/sites HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.1 400"},
        {"unknown transfer coding",
         "POST /api/v1/sites HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
         "HTTP/1.1 400"},
        {"huge body without token",
         "POST /api/v1/sites HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n",
         "HTTP/1.1 401"},
    };
    HttpClient health(agent->baseUrl());
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        std::string answer = exchangeOverTls(agent->port(), c.request);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.what;
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << c.what << ": " << answer;
        EXPECT_EQ(health.get("/health").status, 200) << c.what;
    }
}

TEST_F(AgentLimits, RequestLogLineOfAnyPathIsJson) {
    HttpClient client(agent->baseUrl());
    EXPECT_EQ(client.get("/api/v1/%ff%c0%0a%22").status, 404);
    // logs() keeps only lines that parse as JSON: the line must be among them.
    EXPECT_TRUE(agent->waitForLog([](const Json& j) {
        return j["msg"] == "request" && j["path"] == "/api/v1/%FF%C0%0A\"";
    })) << agent->output();
}

}  // namespace
}  // namespace tamrel::test

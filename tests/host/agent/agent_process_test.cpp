// The agent process as the panel and the service manager see it: command line, configuration,
// its certificate, start and graceful stop.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/version.hpp"
#include "host_paths.hpp"
#include "support/agent_process.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* certPath = "/etc/tamrel/agent-tls/cert.pem";
constexpr const char* keyPath = "/etc/tamrel/agent-tls/key.pem";
// Second place the agent looks for a pair; UsesLegacyPairWhenOnlyItExists shows that it is served
// when the directory above has none.
constexpr const char* legacyDir = "/etc/tamrel-sitedesk/agent-tls";

// Starts each test without a certificate pair in either directory, so what the agent finds there
// is what the test itself put down. Other host state, such as the webroot, is left to the tests.
class AgentProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all("/etc/tamrel/agent-tls");
        fs::remove_all(legacyDir);
    }
};

// Returns the permission bits together with setuid, setgid and sticky, so a directory of mode
// 02700 would not pass for 0700. If stat fails, the expectation reports the path and the zeroed
// struct gives 0.
mode_t permissions(const char* path) {
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0) << path;
    return st.st_mode & 07777;
}

// SHA-256 fingerprint of the certificate the agent serves on `port`.
std::string servedFingerprint(int port) {
    // Input from /dev/null makes s_client end after the handshake instead of waiting for something
    // to send.
    return runShell(fmt::format("openssl s_client -connect 127.0.0.1:{} </dev/null 2>/dev/null"
                                " | openssl x509 -noout -fingerprint -sha256",
                                port))
        .output;
}

// Uses the same output options as servedFingerprint, so the two texts can be compared as they are,
// trailing newline included.
std::string fileFingerprint(const std::string& path) {
    return runShell("openssl x509 -noout -fingerprint -sha256 -in " + path).output;
}

TEST_F(AgentProcessTest, VersionNeedsNoConfiguration) {
    // env -u takes away a token the test's own environment might hold, so success really shows
    // that none is needed.
    CommandResult r = runShell(fmt::format("env -u AGENT_TOKEN {} --version", agentBinaryPath));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, fmt::format("{}\n", agentVersion));
}

TEST_F(AgentProcessTest, MissingTokenEndsTheStartWithStatus1) {
    // Removed beforehand so that the last check proves the failed start did not create it.
    fs::remove_all("/var/lib/tamrel/acme-webroot");
    AgentProcess agent;
    // spawn serves the tests whose process is expected to exit by itself; those that need a
    // serving agent call start.
    ASSERT_TRUE(agent.spawn({.env = {{"AGENT_TOKEN", std::nullopt}}}));
    EXPECT_EQ(agent.waitExit(), 1);
    auto logs = agent.logs();
    // Has to be an ASSERT, since the lines below index both entries. The exact count also shows
    // that nothing is logged after the configuration error.
    ASSERT_EQ(logs.size(), 2u) << agent.output();
    EXPECT_EQ(logs[0]["msg"], "starting tamrel management-agent");
    EXPECT_EQ(logs[0]["version"], agentVersion);
    EXPECT_EQ(logs[1]["msg"], "failed to load configuration");
    EXPECT_EQ(logs[1]["level"], "ERROR");
    EXPECT_EQ(logs[1]["error"],
              "config validation failed: required environment variable AGENT_TOKEN is not set");
    EXPECT_FALSE(fs::exists("/var/lib/tamrel/acme-webroot"));
}

TEST_F(AgentProcessTest, CreatesSelfSignedCertificateAndServesHttps) {
    // A key left behind with a wide mode must not keep it.
    fs::create_directories("/etc/tamrel/agent-tls");
    // The temporary stream closes at the end of this statement, so the key exists before its mode
    // is changed. No certificate lies beside it, which leaves the pair incomplete and makes the
    // agent generate one.
    std::ofstream(keyPath) << "stale";
    ::chmod(keyPath, 0644);
    fs::remove_all("/var/lib/tamrel/acme-webroot");

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForLog("TLS certificate generated"));
    EXPECT_EQ(permissions(keyPath), 0600u);
    EXPECT_EQ(permissions(certPath), 0644u);
    EXPECT_EQ(permissions("/etc/tamrel/agent-tls"), 0700u);
    // Ties the file to the connection: the agent serves the certificate it wrote, not one held
    // only in memory.
    EXPECT_EQ(servedFingerprint(agent.port()), fileFingerprint(certPath));

    CommandResult text = runShell(std::string("openssl x509 -noout -text -in ") + certPath);
    EXPECT_NE(text.output.find("O = Veltrax IT"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("DNS:localhost"), std::string::npos);
    EXPECT_NE(text.output.find("TLS Web Server Authentication"), std::string::npos);
    EXPECT_NE(text.output.find("CA:FALSE"), std::string::npos);
    // "EC PRIVATE KEY" is the header of the traditional EC form; a PKCS#8 file would begin with
    // "PRIVATE KEY" and fail here.
    EXPECT_NE(runShell(std::string("head -1 ") + keyPath).output.find("EC PRIVATE KEY"),
              std::string::npos);

    for (const char* dir :
         {"/etc/nginx/htpasswd.d", "/etc/nginx/errordocs.d", "/var/lib/tamrel/acme-webroot"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_EQ(permissions("/var/lib/tamrel/acme-webroot"), 0755u);

    // A second start keeps the pair as it is, and the directories as the operator left them.
    std::string before = fileFingerprint(certPath);
    // Both modes differ from what the directories had before, so a second start that set modes
    // again would show up in the checks below.
    ASSERT_EQ(::chmod("/var/lib/tamrel/acme-webroot", 0750), 0);
    ASSERT_EQ(::chmod("/etc/nginx/htpasswd.d", 0700), 0);
    ASSERT_TRUE(agent.signal(SIGTERM));
    ASSERT_EQ(agent.waitExit(), 0);
    AgentProcess again;
    ASSERT_TRUE(again.start());
    EXPECT_EQ(fileFingerprint(certPath), before);
    EXPECT_EQ(permissions("/var/lib/tamrel/acme-webroot"), 0750u);
    EXPECT_EQ(permissions("/etc/nginx/htpasswd.d"), 0700u);
    ::chmod("/etc/nginx/htpasswd.d", 0755);
    // Checks for an absence, so it has to sit out the half second before it can pass.
    EXPECT_FALSE(again.waitForLog("generating self-signed TLS certificate for agent", 500ms));
}

TEST_F(AgentProcessTest, UsesLegacyPairWhenOnlyItExists) {
    fs::create_directories(legacyDir);
    // The subject "legacy" and a fresh key give this pair a fingerprint of its own, so a
    // certificate generated by the agent could not be mistaken for it.
    CommandResult made = runShell(
        fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                    "-subj /CN=legacy -keyout {0}/key.pem -out {0}/cert.pem 2>&1",
                    legacyDir));
    ASSERT_EQ(made.status, 0) << made.output;

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    // With a usable legacy pair the agent must not generate a new one in the current directory.
    EXPECT_FALSE(fs::exists(certPath));
    EXPECT_EQ(servedFingerprint(agent.port()),
              fileFingerprint(std::string(legacyDir) + "/cert.pem"));
}

// Both files exist, so the agent has a pair to load and cannot use it. It must then exit with 1
// rather than replace the files or serve without TLS.
TEST_F(AgentProcessTest, UnusableCertificateRefusesPlaintext) {
    fs::create_directories("/etc/tamrel/agent-tls");
    std::ofstream(certPath) << "not a certificate";
    std::ofstream(keyPath) << "not a key";
    AgentProcess agent;
    ASSERT_TRUE(agent.spawn());
    EXPECT_EQ(agent.waitExit(), 1);
    EXPECT_TRUE(agent.waitForLog("HTTPS server error, refusing plaintext fallback", 1s))
        << agent.output();
}

TEST_F(AgentProcessTest, PortInUseEndsWithStatus1) {
    AgentProcess first;
    ASSERT_TRUE(first.start());
    AgentProcess second;
    ASSERT_TRUE(second.spawn({.port = first.port()}));
    EXPECT_EQ(second.waitExit(), 1) << second.output();
    // Waits until the error has been logged, so that the list collected below is sure to contain
    // it.
    ASSERT_TRUE(second.waitForLog("HTTPS server error, refusing plaintext fallback", 1s));
    // The listening line comes first, then the error of the taken port.
    std::vector<std::string> said;
    for (const Json& line : second.logs()) said.push_back(line["msg"].get<std::string>());
    auto listening = std::ranges::find(said, "HTTPS agent listening");
    ASSERT_NE(listening, said.end()) << second.output();
    // The search starts at the listening line, not at the beginning, so an error logged before it
    // would not count.
    EXPECT_NE(std::find(listening, said.end(), "HTTPS server error, refusing plaintext fallback"),
              said.end())
        << second.output();
}

// Counterpart to the next test: a connection without a running request must not delay the stop,
// while a request still in progress must make it fail.
TEST_F(AgentProcessTest, StopsGracefullyDespiteIdleKeepAliveConnections) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    HttpClient idle(agent.baseUrl());
    ASSERT_EQ(idle.get("/health").status, 200);  // the connection now idles in keep-alive

    // An idle connection that held the shutdown up would run into the deadline and exit 1.
    ASSERT_TRUE(agent.signal(SIGTERM));
    EXPECT_EQ(agent.waitExit(), 0);
    EXPECT_TRUE(agent.waitForLog("shutdown signal received", 1s));
    EXPECT_TRUE(agent.waitForLog("agent stopped gracefully", 1s));
}

// The loop sends 80 pieces of 16384 bytes, one each half second: about 1.3 MB in 40 seconds,
// against a declared length of 10000000. The body therefore cannot be complete when the shutdown
// deadline passes.
TEST_F(AgentProcessTest, RequestStillInProgressAfter15sFailsTheShutdown) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    // A client that sends a long body at twice the minimum rate keeps its request running.
    runShell(fmt::format(
        "(printf 'POST /api/v1/sites HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 10000000\\r\\n"
        "Authorization: Bearer {}\\r\\n\\r\\n'; for i in $(seq 80); do head -c 16384 /dev/zero "
        "| tr '\\0' ' '; sleep 0.5; done) | "
        "setsid openssl s_client -quiet -connect 127.0.0.1:{} >/dev/null 2>&1 &",
        agent.token(), agent.port()));
    // The client runs in the background; this second lets it connect and begin its body before the
    // signal.
    std::this_thread::sleep_for(1s);

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.signal(SIGTERM));
    EXPECT_EQ(agent.waitExit(25s), 1);
    // The lower bound shows that the agent waited for the request instead of dropping it at once.
    // It lies a second below the 15 s deadline to leave room for timing, and the 25 s above leaves
    // room on the other side.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
    auto failed = agent.waitForLog("graceful shutdown failed", 1s);
    ASSERT_TRUE(failed) << agent.output();
    EXPECT_EQ((*failed)["level"], "ERROR");
}

}  // namespace
}  // namespace tamrel::test

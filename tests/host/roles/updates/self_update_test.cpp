// The agent's own executable, bind address and trusted source: updates refused and accepted
// with executables the test writes, the staging directory checked after each; the agent
// environment file's lines and the restarts recorded by the sandbox's systemctl.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "core/wait/wait_until.hpp"
#include "roles/updates/self_update.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A shell script padded with a comment to `size` bytes.
std::string script(const std::string& body, size_t size = 2048) {
    // The closing "#" turns the padding into a comment, so the shell runs just the body. For "exit
    // 1" the text is 18 characters long, is filled up to 2047, and the last newline makes 2048. A
    // body that does not fit would be cut off by resize.
    std::string text = "#!/bin/sh\n" + body + "\n#";
    text.resize(size - 1, 'x');
    return text + "\n";
}

// The agent environment file's AGENT_BIND_ADDR lines: the start adds keys of its own to the file.
std::vector<std::string> bindAddrLines() {
    // Every matching line is kept, so a second AGENT_BIND_ADDR line added beside the first would
    // show up as an extra element.
    std::vector<std::string> lines;
    std::istringstream text(fileText("/etc/tamrel/agent.env"));
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("AGENT_BIND_ADDR=")) lines.push_back(line);
    }
    return lines;
}

// With the error code given, a directory that cannot be opened yields an empty list instead of an
// exception. An empty result therefore also covers a staging directory that was never made.
std::vector<std::string> stagingEntries(const std::string& dir = "/var/lib/tamrel-agent") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// The tests share one agent and its environment file, and some of them change that file. Each one
// therefore takes its own starting point, such as the count of systemctl calls or a copy of the
// file, and compares with that.
class SelfUpdateTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // This has to precede the agent's start. The bind address is present but empty, the state
        // from which the bind mode test begins.
        shell(
            "install -D -m 0600 /dev/null /etc/tamrel/agent.env && printf "
            "'AGENT_TOKEN=x\\nAGENT_BIND_ADDR=\\n' >/etc/tamrel/agent.env");
        startAgent();
    }

    // Posts the body unsigned unless the caller passes headers; this agent is started without a
    // signing key.
    HttpResponse update(const std::string& body, std::vector<std::string> headers = {}) {
        return client->send({.method = "POST",
                             .path = "/api/v1/agent/update",
                             .body = body,
                             .contentType = "application/octet-stream",
                             .headers = std::move(headers)});
    }
};

TEST_F(SelfUpdateTest, RefusedExecutablesLeaveNoStagingFile) {
    struct Case {
        std::string body;
        long status;
        const char* error;
        const char* why;
    };
    // The first two bodies lie on either side of the smallest accepted size: 1023 bytes are
    // refused for their length, while 1024 go on to the trial run and fail there. The third can be
    // run but exits with 1.
    const Case cases[] = {
        {std::string(1023, 'x'), 400, "binary too small", "one byte short"},
        {std::string(1024, 'x'), 400, "binary verification failed", "no executable"},
        {script("exit 1"), 400, "binary verification failed", "--version fails"},
    };
    for (const Case& c : cases) {
        auto refused = update(c.body);
        EXPECT_EQ(refused.status, c.status) << c.why << ": " << refused.body;
        EXPECT_EQ(refused.json()["error"], c.error) << c.why;
        // Checked after each case, so a leftover file is reported with the body that caused it.
        EXPECT_THAT(stagingEntries(), IsEmpty()) << c.why;
    }
    EXPECT_EQ(modeOf("/var/lib/tamrel-agent"), 0700);
}

TEST_F(SelfUpdateTest, OverLargeBodyIsRefusedBeforeItIsRead) {
    // The limit is 256 MiB, or 268435456 bytes, and the header announces one more. The body sent
    // is empty, so the refusal can rest only on the announced length.
    auto refused = update("", {"Content-Length: 268435457"});
    EXPECT_EQ(refused.status, 413) << refused.body;
    EXPECT_EQ(refused.json()["error"], "request body too large");
    EXPECT_THAT(stagingEntries(), IsEmpty());
}

TEST_F(SelfUpdateTest, RenameAcrossFileSystemsFailsAndNoRestartFollows) {
    // /var/lib and /usr/bin are separate mounts in the sandbox, as they may be on a host.
    const size_t before = systemctlCalls().size();
    auto failed = update(script("echo 2026.10.01.01"));
    EXPECT_EQ(failed.status, 500) << failed.body;
    // An error that speaks of the rename shows that the body got past the size check and the trial
    // run, so the missing restart below belongs to the last step.
    EXPECT_THAT(failed.json()["error"].get<std::string>(), HasSubstr("rename "));
    EXPECT_FALSE(std::filesystem::exists("/usr/bin/tamrel-agent"));
    EXPECT_THAT(stagingEntries(), IsEmpty());
    EXPECT_THAT(callsSince(before), Not(Contains("restart tamrel-agent")));
    EXPECT_TRUE(agent->waitForLog(
        "agent update taken without a signature check: AGENT_UPDATE_SIGNING_KEY is not set"));
}

// A body that, once run, leaves a mark: what a token thief would send.
std::string implant() {
    // The mark is made by the trial run itself, so its absence proves that a body was refused
    // before anything executed it. The echoed version lets the same body pass the trial once it is
    // properly signed.
    return script("touch /var/tmp/implant-ran; echo 2026.10.01.01");
}

// Keys made by the real openssl, and detached signatures the way its tools make them.
void makeUpdateKeys() {
    // The ed and ec pairs act as configured keys. The key named other is of the same kind as ed
    // but never configured, so its signatures are well formed and still have to be refused; it
    // needs no public half.
    shell(
        "cd /var/tmp && openssl genpkey -algorithm ed25519 -out ed.key && "
        "openssl pkey -in ed.key -pubout -out ed.pub && "
        "openssl genpkey -algorithm ed25519 -out other.key && "
        "openssl ecparam -name prime256v1 -genkey -noout -out ec.key && "
        "openssl ec -in ec.key -pubout -out ec.pub 2>/dev/null");
}

// Works through fixed file names in /var/tmp, so two calls must not run at the same time.
std::string signedBy(const std::string& key, const std::string& body) {
    // The stream is a temporary that closes at the end of this statement, which puts all bytes in
    // the file before openssl reads it.
    std::ofstream("/var/tmp/body", std::ios::binary) << body;
    // The two kinds sign differently: the EC key signs a SHA-256 digest of the file, while Ed25519
    // takes the message itself, which pkeyutl needs -rawin for.
    shell(key == "ec"
              ? "openssl dgst -sha256 -sign /var/tmp/ec.key -out /var/tmp/body.sig /var/tmp/body"
              : "openssl pkeyutl -sign -rawin -inkey /var/tmp/" + key +
                    ".key -in /var/tmp/body -out /var/tmp/body.sig");
    return fileText("/var/tmp/body.sig");
}

// The line the signer signs for `body` as `version`.
std::string statementFor(const std::string& body, const std::string& version,
                         const std::string& extra = "") {
    // The digest ties the statement to one exact body and the version to one release. `extra` is
    // appended as it is, so it brings its own leading blank, and the line ends without a newline.
    return "tamrel-agent-update version=" + version + " sha256=" + sha256Hex(body) + extra;
}

// The version that the direct calls below pass as running. The route test cannot choose it and
// uses years far in the past and the future instead.
constexpr const char* running = "2026.09.14.01";

TEST_F(SelfUpdateTest, WithASigningKeyOnlySignedStatementsOfNewerVersionsEverRun) {
    makeUpdateKeys();
    const std::string dir = "/var/tmp/signed-target";
    std::filesystem::create_directories(dir);
    shell("echo old >" + dir + "/agent && rm -f /var/tmp/implant-ran");
    // Turns a body into the kind of source replaceExecutable reads from, handing it to the sink in
    // one piece. The body is captured by value, so the source does not depend on the caller's
    // string.
    auto whole = [](std::string body) {
        return [body](const std::function<Result<void>(std::string_view)>& sink) {
            return sink(body);
        };
    };
    // Calls replaceExecutable directly, with a target beside the staging directory, so the rename
    // can succeed here, unlike through the route. An absent statement or signature is nullopt,
    // which is distinct from an empty one.
    auto attempt = [&](const std::string& pub, std::optional<std::string> statement,
                       std::optional<std::string> signature, const std::string& body) {
        return roles::replaceExecutable({.stagingDir = dir + "/staging",
                                         .target = dir + "/agent",
                                         .signingKeyPem = fileText("/var/tmp/" + pub + ".pub"),
                                         .statement = std::move(statement),
                                         .signature = std::move(signature),
                                         .runningVersion = running},
                                        whole(body));
    };
    const std::string body = implant();
    const std::string newer = statementFor(body, "2026.10.01.01");
    const std::string older = statementFor(body, "2026.08.01.01");
    // Each row is made so that its error names the check that stopped it. The digest row carries a
    // valid signature over its statement, and the version rows have a valid signature and the
    // right digest too. The last row permits a downgrade from 2026.01.01.01, which is not the
    // running version, so the permission does not count.
    struct Refused {
        std::optional<std::string> statement;
        std::optional<std::string> signature;
        std::string error;
    } refusals[] = {
        {std::nullopt, std::nullopt, "binary signature missing"},
        {std::nullopt, signedBy("ed", body), "binary signature missing"},
        {newer, signedBy("other", newer), "binary signature invalid"},
        {newer, signedBy("ec", newer), "binary signature invalid"},  // the wrong kind of key
        {newer, "", "binary signature invalid"},
        // A signature over the executable alone, as earlier builds took it.
        {newer, signedBy("ed", body), "binary signature invalid"},
        // A genuine statement of other bytes.
        {statementFor(body + "x", "2026.10.01.01"),
         signedBy("ed", statementFor(body + "x", "2026.10.01.01")),
         "binary digest does not match the signed statement"},
        // An old release's genuine statement, replayed.
        {older, signedBy("ed", older),
         "version 2026.08.01.01 is older than the running version 2026.09.14.01"},
        {older + " downgrade-from=2026.01.01.01",
         signedBy("ed", older + " downgrade-from=2026.01.01.01"),
         "version 2026.08.01.01 is older than the running version 2026.09.14.01"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.error);
        auto refused = attempt("ed", r.statement, r.signature, body);
        // The lines below read error(), which may be used only on a refused result, hence the
        // ASSERT.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(refused.error().error, r.error);
    }
    // One check after the loop covers all rows, since nothing in between removes the mark.
    EXPECT_FALSE(std::filesystem::exists("/var/tmp/implant-ran")) << "a refused body never ran";
    EXPECT_EQ(fileText(dir + "/agent"), "old\n");
    EXPECT_THAT(stagingEntries(dir + "/staging"), IsEmpty());

    // Newer versions under either kind of key, and an older one the signer named as the
    // downgrade from exactly the running version.
    for (const auto& [key, version, extra] :
         {std::tuple{"ed", "2026.10.01.01", ""}, std::tuple{"ec", "2026.09.14.01", ""},
          std::tuple{"ed", "2026.08.01.01", " downgrade-from=2026.09.14.01"}}) {
        // The body contains the key's name and the version, so each round writes different text
        // and a round that left the target alone would be noticed. The ec row has exactly the
        // running version: an equal version is taken, only an older one needs the signer's
        // permission. The running version stays the constant throughout, whatever the round before
        // installed.
        const std::string good = script(std::string("echo ") + key + version);
        const std::string statement = statementFor(good, version, extra);
        auto taken = attempt(key, statement, signedBy(key, statement), good);
        EXPECT_TRUE(taken) << key << ": " << (taken ? "" : taken.error().logDetail);
        EXPECT_EQ(fileText(dir + "/agent"), good) << key;
    }
}

TEST_F(SelfUpdateTest, TheRouteAsksForTheSignatureTheEnvironmentFileNames) {
    makeUpdateKeys();
    // A second agent with its own address and token is needed because the suite's shared one runs
    // without a signing key.
    AgentProcess signing;
    ASSERT_TRUE(signing.start({.env = {{"AGENT_UPDATE_SIGNING_KEY", "/var/tmp/ed.pub"}}}));
    HttpClient to(signing.baseUrl(), signing.token());
    shell("rm -f /var/tmp/implant-ran");
    const std::string body = implant();
    // An empty argument leaves its header out altogether, which is how the unsigned request is
    // made. The signature is raw bytes and travels as Base64, while the statement is plain text
    // and is sent as it is.
    auto post = [&](const std::string& statement, const std::string& signature) {
        std::vector<std::string> headers;
        if (!statement.empty()) headers.push_back("X-Agent-Update-Statement: " + statement);
        if (!signature.empty()) {
            headers.push_back("X-Agent-Signature: " + text::encodeBase64(signature));
        }
        return to.send({.method = "POST",
                        .path = "/api/v1/agent/update",
                        .body = body,
                        .contentType = "application/octet-stream",
                        .headers = std::move(headers)});
    };
    auto bare = post("", "");
    EXPECT_EQ(bare.status, 400) << bare.body;
    EXPECT_EQ(bare.json()["error"], "binary signature missing");
    // The year 9999 keeps this statement ahead of whatever version the agent reports as its own,
    // and 2000 below keeps the other behind it.
    const std::string newer = statementFor(body, "9999.01.01.01");
    auto forged = post(newer, signedBy("other", newer));
    EXPECT_EQ(forged.json()["error"], "binary signature invalid");
    EXPECT_TRUE(signing.waitForLog("update binary signature refused"));
    const std::string older = statementFor(body, "2000.01.01.01");
    auto replayed = post(older, signedBy("ed", older));
    EXPECT_EQ(replayed.status, 400) << replayed.body;
    // Compared only up to the running version, which is the agent's own and not set by the test.
    EXPECT_THAT(replayed.json()["error"].get<std::string>(),
                HasSubstr("version 2000.01.01.01 is older than the running version "));
    // This must come before the genuine request, whose trial run leaves the mark.
    EXPECT_FALSE(std::filesystem::exists("/var/tmp/implant-ran"));

    // The signed statement lets the body run its trial and get as far as the rename, which the
    // sandbox's separate mounts make fail.
    auto genuine = post(newer, signedBy("ed", newer));
    EXPECT_EQ(genuine.status, 500) << genuine.body;
    EXPECT_THAT(genuine.json()["error"].get<std::string>(), HasSubstr("rename "));
    EXPECT_TRUE(std::filesystem::exists("/var/tmp/implant-ran"));
}

TEST_F(SelfUpdateTest, ExecutableReplacedInOneRenameAndHungTrialsRefused) {
    const std::string dir = "/var/tmp/update-target";
    std::filesystem::create_directories(dir);
    shell("echo old >" + dir + "/agent");
    // The staging directory lies beside the target, so the final rename stays within one file
    // system. Two seconds are enough for the short scripts and keep the hanging one from holding
    // up the test.
    const roles::ExecutableUpdate target{.stagingDir = dir + "/staging",
                                         .target = dir + "/agent",
                                         .trialTimeout = std::chrono::seconds(2)};
    // Bodies arriving in pieces, as a request body does; `overlapped` tells whether one was read
    // while another still was.
    std::atomic<int> streaming = 0;
    // Set by any source that starts while another is being read. The increment and the comparison
    // use one atomic result, so of two sources starting together at least one sees a count above
    // 1.
    std::atomic<bool> overlapped = false;
    auto from = [&](std::string body) {
        // Hands over 700 bytes at a time, so a body of 300,000 bytes takes 429 calls, the last
        // with 400 bytes. The loop stops at the sink's first error and returns it. The counter
        // goes down on that path too, otherwise a refused body would make every later one look
        // overlapped.
        return [&, body](const std::function<Result<void>(std::string_view)>& sink) {
            if (++streaming > 1) overlapped = true;
            Result<void> given;
            for (size_t at = 0; given && at < body.size(); at += 700) {
                given = sink(std::string_view(body).substr(at, 700));
            }
            --streaming;
            return given;
        };
    };
    // With exec the sleep takes the place of the shell, so the process under trial is itself the
    // one that hangs, far beyond the two seconds allowed.
    auto hung = roles::replaceExecutable(target, from(script("exec sleep 600")));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().error, "binary verification failed");
    EXPECT_EQ(fileText(dir + "/agent"), "old\n");
    EXPECT_THAT(stagingEntries(dir + "/staging"), IsEmpty());

    // Updates at once run one after the other: none fails on another's staging file (its trial
    // would find the file busy), and the result is one of them whole.
    std::vector<std::string> bodies;
    std::vector<std::future<std::expected<void, roles::ExecutableUpdateRefusal>>> updates;
    // Each body echoes its own number, which makes the four differ, and their size spreads every
    // upload over many pieces, giving updates that were not serialised room to overlap.
    for (int i = 0; i < 4; ++i) bodies.push_back(script(fmt::format("echo {}", i), 300'000));
    for (const std::string& body : bodies) {
        // The async policy forces a thread for each update. A deferred one would run only at
        // get(), one after the other, and the test would show nothing.
        updates.push_back(std::async(std::launch::async, [&, body] {
            return roles::replaceExecutable(target, from(body));
        }));
    }
    // Getting every result first ensures that no update is still at work when the flag, the target
    // and the staging directory are checked.
    for (auto& done : updates) {
        auto result = done.get();
        EXPECT_TRUE(result) << (result ? ""
                                       : result.error().error + ": " + result.error().logDetail);
    }
    EXPECT_FALSE(overlapped);
    // The target must equal one body completely; a mixture of two or a shortened one matches none.
    // Which update comes last is left open.
    EXPECT_THAT(bodies, Contains(fileText(dir + "/agent")));
    EXPECT_EQ(modeOf(dir + "/agent"), 0755);
    EXPECT_THAT(stagingEntries(dir + "/staging"), IsEmpty());
}

TEST_F(SelfUpdateTest, BindModeRecordsTheAddressAndRestartsOnlyOnAChange) {
    const size_t before = systemctlCalls().size();
    // An empty line counts as unset: auto-local takes the loopback address.
    auto autoLocal = client->post("/api/v1/agent/bind-mode", Json{{"mode", "auto-local"}});
    EXPECT_EQ(autoLocal.json()["data"], (Json{{"changed", true}, {"bind_addr", "127.0.0.1"}}));
    EXPECT_THAT(bindAddrLines(), ElementsAre("AGENT_BIND_ADDR=127.0.0.1"));
    // The address recorded just now is the one "local" asks for, so nothing is written. With an
    // address present, auto-local below changes nothing either and says so in a message of its
    // own.
    auto again = client->post("/api/v1/agent/bind-mode", Json{{"mode", "local"}});
    EXPECT_EQ(again.json()["message"], "unchanged");
    auto kept = client->post("/api/v1/agent/bind-mode", Json{{"mode", "auto-local"}});
    EXPECT_EQ(kept.json()["message"], "bind address already configured");
    auto all = client->post("/api/v1/agent/bind-mode", Json{{"mode", "all"}});
    EXPECT_EQ(all.json()["data"], (Json{{"changed", true}, {"bind_addr", ""}}));
    // Listening everywhere is recorded as an empty value on the same single line; the line is not
    // removed.
    EXPECT_THAT(bindAddrLines(), ElementsAre("AGENT_BIND_ADDR="));
    auto bad = client->post("/api/v1/agent/bind-mode", Json{{"mode", "public"}});
    EXPECT_EQ(bad.json()["error"], "invalid mode (auto-local|local|all)");
    EXPECT_EQ(client->post("/api/v1/agent/bind-mode", Json::object()).status, 400);

    // Each change restarts the agent once (the restart runs after the answer, so wait for it).
    auto restarts = [&] { return std::ranges::count(callsSince(before), "restart tamrel-agent"); };
    // Two requests above changed something, auto-local and all; the unchanged and refused ones
    // must add no restart. Waiting for at least two and then comparing exactly also catches a
    // third that is already recorded.
    EXPECT_TRUE(wait::until(std::chrono::seconds(60), [&] { return restarts() >= 2; }));
    EXPECT_EQ(restarts(), 2);
}

TEST_F(SelfUpdateTest, TrustedSourceControllerOverLoopbackIsRefused) {
    // The whole file is compared after the refusals and again after the open request, so any
    // rewritten or added line would show.
    const std::string env = fileText("/etc/tamrel/agent.env");
    auto refused = client->post("/api/v1/agent/trusted-source", Json{{"mode", "controller"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"],
              "cannot determine a routable controller source IP (got '127.0.0.1')");
    auto bad = client->post("/api/v1/agent/trusted-source", Json{{"mode", "panel"}});
    EXPECT_EQ(bad.json()["error"], "invalid mode (controller|open)");
    EXPECT_EQ(fileText("/etc/tamrel/agent.env"), env);

    // The start opened the agent's port to every source already, and the file has no key.
    auto open = client->post("/api/v1/agent/trusted-source", Json{{"mode", "open"}});
    EXPECT_EQ(open.status, 200) << open.body;
    EXPECT_EQ(open.json()["data"], (Json{{"changed", false}, {"trusted_source", ""}}));
    EXPECT_EQ(fileText("/etc/tamrel/agent.env"), env);
}

TEST_F(SelfUpdateTest, TrustedSourceControllerLimitsThePortToARoutableCaller) {
    // The panel sits in a namespace of its own behind a veth pair, at a routable address.
    shell(
        "ip link add ts0 type veth peer name ts0p && ip netns add panel && "
        "ip link set ts0p netns panel && ip addr add 10.78.0.1/24 dev ts0 && "
        "ip link set ts0 up && ip netns exec panel ip addr add 10.78.0.2/24 dev ts0p && "
        "ip netns exec panel ip link set ts0p up && ip netns exec panel ip link set lo up");
    auto fromPanel = [&](const std::string& mode) {
        return runShell(fmt::format(
                            "ip netns exec panel curl -sk --max-time 60 -H 'Authorization: Bearer "
                            "{}' -H 'Content-Type: application/json' -d '{{\"mode\":\"{}\"}}' "
                            "https://10.78.0.1:{}/api/v1/agent/trusted-source",
                            agent->token(), mode, agent->port()))
            .output;
    };
    const Json answer = Json::parse(fromPanel("controller"));
    EXPECT_EQ(answer["data"], (Json{{"changed", true}, {"trusted_source", "10.78.0.2"}}));
    // The leading newline requires the key to start a line of its own.
    EXPECT_THAT(fileText("/etc/tamrel/agent.env"), HasSubstr("\nAGENT_TRUSTED_SOURCE=10.78.0.2\n"));
    const std::string port = std::to_string(agent->port());
    const std::string chain = runShell("nft list chain inet filter input").output;
    EXPECT_THAT(chain, HasSubstr("ip saddr 10.78.0.2 tcp dport " + port + " accept"));
    // The limited rule also contains "tcp dport ... accept", after its source address. The two
    // tabs of nft's indentation tie this check to a rule that begins with the port, that is, one
    // open to every source.
    EXPECT_THAT(chain, Not(HasSubstr("\t\ttcp dport " + port + " accept")));

    // Still the panel: opening the port again goes through the limited rule.
    const Json opened = Json::parse(fromPanel("open"));
    // Opening clears the recorded source, and the check below shows that the rule for the panel's
    // address leaves the firewall too.
    EXPECT_EQ(opened["data"], (Json{{"changed", true}, {"trusted_source", ""}}));
    EXPECT_THAT(runShell("nft list chain inet filter input").output,
                Not(HasSubstr("ip saddr 10.78.0.2 tcp dport " + port)));
}

}  // namespace
}  // namespace tamrel::test

// A customer's containers through the agent's routes, with the podman, grype, runsc and loginctl
// fakes and real customers: the run arguments and the env file a deployment hands to podman, the
// vulnerability gate, gVisor, the data directory, and control, state, logs and images; system
// accounts are refused before any tool runs.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/runtimes/app_host.hpp"
#include "runtimes/containers/container_user.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The space and the second equals sign test the hand-over: the value must reach the env file
// unquoted and whole, split at the first '=' alone.
const std::string secret = "s3cret pass=word";

// The podman calls since `before`, without the user and environment columns.
std::vector<std::string> podmanCalls(size_t before = 0) {
    std::vector<std::string> calls;
    for (const std::string& line : fakeCalls("podman", before)) {
        // The arguments are the last tab-separated column. A line without a tab is kept whole,
        // because npos + 1 wraps to 0.
        calls.push_back(line.substr(line.rfind('\t') + 1));
    }
    return calls;
}

// Taken before a step and passed on as `before`, this count limits podmanCalls to what that step
// ran.
size_t podmanCount() {
    return fakeCalls("podman").size();
}

// The env file of a deployment is expected here, and so are the notes the podman fake leaves about
// it.
std::string runtimeDir(const std::string& user) {
    return "/run/user/" + std::to_string(uidOf(user));
}

// The arguments a deployment runs: those of the run command with `middle` between the fixed
// ones and the published port.
std::string runArgs(const std::string& name, const std::string& runtime, const std::string& middle,
                    const std::string& tail) {
    // The result is compared with the logged call as one string, so the order of the options
    // counts as much as their presence. An empty `runtime` leaves out --runtime altogether.
    std::string args = "run -d --name " + name + (runtime.empty() ? "" : " --runtime=" + runtime) +
                       " --cap-drop=ALL --cap-add=CHOWN --cap-add=DAC_OVERRIDE --cap-add=SETUID "
                       "--cap-add=SETGID --cap-add=NET_BIND_SERVICE "
                       "--security-opt=no-new-privileges --network=pasta:--no-map-gw "
                       "--restart=unless-stopped --pull=newer --log-driver=k8s-file";
    // The profile is looked up through the runtime's own function instead of being spelled out, so
    // the expected arguments follow the host. An empty answer means that no seccomp option is
    // expected.
    std::string seccomp = runtimes::defaultSeccompProfile();
    if (!seccomp.empty()) args += " --security-opt=seccomp=" + seccomp;
    // An empty `middle` must add nothing, since a doubled space would already break the exact
    // comparison.
    if (!middle.empty()) args += " " + middle;
    return args + " " + tail;
}

std::string criticalReport(int fixed, int unfixed) {
    std::vector<std::string> matches;
    // The first `fixed` entries have a fix and the rest have none. criticalReport(1, 2) gives
    // CVE-0 as fixed and CVE-1 and CVE-2 as not-fixed, which the gate counts as 3 critical, 1
    // fixable. The doubled braces are fmt's escape for literal ones.
    for (int i = 0; i < fixed + unfixed; ++i) {
        matches.push_back(fmt::format(
            R"({{"vulnerability":{{"id":"CVE-{}","severity":"Critical","fix":{{"state":"{}"}}}}}})",
            i, i < fixed ? "fixed" : "not-fixed"));
    }
    return fmt::format(R"({{"matches":[{}]}})", fmt::join(matches, ","));
}

// The customers and the agent are set up once for the whole suite, so what one test leaves behind,
// such as a container, can be seen by the next. Tests therefore deploy what they need themselves
// and measure calls from a mark where earlier ones would disturb them.
class ContainerRoutesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The account "ghost" must stay out of this list, because a later test needs a well-formed
        // name that has no account.
        makeCustomers({"alice", "bob", "carol", "dave"});
        // The scanner's stand-in notes its calls as the account it runs as.
        shell("touch /run/sandbox/grype.log && chmod 0666 /run/sandbox/grype.log");
        // The refusal test should meet postgres as an existing system account. The trailing `|| :`
        // lets the setup go on when useradd fails, for instance because the account is already
        // there.
        shell("useradd -r -M -d /var/lib/postgresql postgres 2>/dev/null || :");
        startAgent(plainAgent());
    }

    // The body is taken by value, so a test can keep its own copy, change one field and deploy
    // again.
    static HttpResponse deploy(const std::string& user, Json body) {
        return client->post("/api/v1/sites/" + user + "/container/deploy", std::move(body));
    }
    // `query` is appended as it stands and must bring its own question mark, as in "?role=db".
    static HttpResponse status(const std::string& user, const std::string& query = "") {
        return client->get("/api/v1/sites/" + user + "/container/status" + query);
    }
    // The action travels in the JSON body, while the role that selects the container goes in the
    // query string.
    static HttpResponse control(const std::string& user, const std::string& action,
                                const std::string& query = "") {
        return client->post("/api/v1/sites/" + user + "/container/control" + query,
                            {{"action", action}});
    }
};

TEST_F(ContainerRoutesTest, SystemAccountsAreRefusedBeforeAnyToolRuns) {
    // The last name, "x", differs from the others: it is refused for its form and not for being a
    // system account, which the error text below confirms.
    for (std::string user : {"root", "www-data", "postgres", "nobody", "x"}) {
        std::string base = "/api/v1/sites/" + user + "/container";
        std::vector<HttpResponse> answers{
            client->post(base + "/deploy",
                         {{"image", "nginx:1"}, {"internal_port", 80}, {"host_port", 8080}}),
            client->post(base + "/control", {{"action", "remove"}}),
            client->get(base + "/status"),
            client->get(base + "/logs"),
            client->get(base + "/images"),
            client->post(base + "/images/prune")};
        for (const HttpResponse& res : answers) {
            // The reason for the refusal may differ from name to name, so three client errors are
            // accepted. What matters is that no data comes back and no tool runs.
            EXPECT_THAT(res.status, ::testing::AnyOf(400, 403, 404)) << user << " " << res.body;
            EXPECT_EQ(res.json()["data"], nullptr) << user;
        }
        if (user == "x") {
            // Index 2 is the answer of the status route in the list above.
            EXPECT_EQ(answers[2].json()["error"], "invalid username");
        }
    }
    // These logs are read without a starting mark, so the checks cover whatever has been logged so
    // far and not just the requests of this loop.
    EXPECT_THAT(fakeCalls("podman"), IsEmpty());
    EXPECT_THAT(fakeCalls("loginctl"), IsEmpty());
    EXPECT_THAT(fakeCalls("grype"), IsEmpty());
}

// A name without an account: the routes that change something refuse it, the reading ones answer
// that podman cannot be prepared for it.
TEST_F(ContainerRoutesTest, ANameWithoutAnAccount) {
    const std::string base = "/api/v1/sites/ghost/container";
    const size_t podmanBefore = fakeCalls("podman").size();
    const size_t loginctlBefore = fakeCalls("loginctl").size();
    // All three requests are sent while the list is being built, before the first answer is
    // checked.
    for (const HttpResponse& res :
         {client->post(base + "/deploy",
                       {{"image", "nginx:1"}, {"internal_port", 80}, {"host_port", 8080}}),
          control("ghost", "stop"), client->post(base + "/images/prune")}) {
        EXPECT_EQ(res.status, 404) << res.body;
        EXPECT_EQ(res.json()["error"], "user ghost does not exist");
    }
    for (const HttpResponse& res :
         {status("ghost"), client->get(base + "/logs"), client->get(base + "/images")}) {
        EXPECT_EQ(res.status, 500) << res.body;
        // The whole body is compared, so an additional key would fail the test just like a wrong
        // value.
        EXPECT_EQ(res.json(), (Json{{"data", nullptr},
                                    {"error", "lookup user ghost: unknown user ghost"},
                                    {"message", ""}}));
    }
    EXPECT_THAT(fakeCalls("podman", podmanBefore), IsEmpty());
    EXPECT_THAT(fakeCalls("loginctl", loginctlBefore), IsEmpty());
}

TEST_F(ContainerRoutesTest, BadRequestsAreRefusedBeforeTheCustomerIsPrepared) {
    Json good{{"image", "nginx:1"}, {"internal_port", 80}, {"host_port", 8080}};
    // Each case spoils one field of an otherwise valid request, so the refusal can be traced to
    // that field. The uids -1 and 65536 lie directly outside 0 to 65535, "1A" starts with a digit,
    // and "dir:" and "docker-archive:" would name a source on the host instead of a registry.
    std::vector<std::pair<Json, std::string>> cases{
        {{{"image", "dir:etc"}}, "invalid image reference"},
        {{{"image", "docker-archive:x.tar"}}, "invalid image reference"},
        {{{"host_port", 70000}}, "invalid port"},
        {{{"env", {"1A=x"}}}, "invalid env entry"},
        {{{"env", {"NOEQUALS"}}}, "invalid env entry"},
        {{{"volume_path", "data"}}, "invalid volume path"},
        {{{"volume_owner_uid", -1}}, "invalid volume owner uid"},
        {{{"volume_owner_uid", 65536}}, "invalid volume owner uid"},
    };
    for (auto& [change, refusal] : cases) {
        Json body = good;
        // The update overwrites the key if the good request has it and adds it otherwise. It works
        // on a fresh copy, so no case inherits the change of the one before.
        body.update(change);
        auto res = deploy("carol", body);
        EXPECT_EQ(res.status, 400) << body.dump();
        EXPECT_EQ(res.json()["error"], refusal) << body.dump();
        EXPECT_EQ(res.json()["message"], "");
    }
    // Port 0 is checked for its status alone, without pinning the error text.
    Json zeroPort = good;
    zeroPort["host_port"] = 0;
    EXPECT_EQ(deploy("carol", zeroPort).status, 400);
    // An empty loginctl log shows that the refusal came before lingering was enabled for the
    // customer, not merely before podman was called.
    EXPECT_THAT(fakeCalls("loginctl"), IsEmpty());
    EXPECT_THAT(fakeCalls("podman"), IsEmpty());
    EXPECT_THAT(fakeCalls("grype"), IsEmpty());
}

TEST_F(ContainerRoutesTest, DeployHandsTheEnvironmentOverInAFileOnly) {
    auto res = deploy("alice", {{"image", "nginx:1.27"},
                                {"internal_port", 80},
                                {"host_port", 18080},
                                {"env", {"DB_PASSWORD=" + secret, "EMPTY="}},
                                {"memory_mb", 512},
                                {"cpus", 1.5},
                                {"pids_limit", 100},
                                {"volume_path", "/data"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["message"], "Container gestartet");
    EXPECT_EQ(res.json()["data"]["name"], "tamrel-alice");
    EXPECT_EQ(res.json()["data"]["host_port"], 18080);
    EXPECT_EQ(res.json()["data"]["scan"]["critical"], 0);  // the scanner fake found nothing

    std::string dir = runtimeDir("alice");
    auto calls = podmanCalls();
    // Without a volume owner there are exactly two calls: the old container is removed to free the
    // name, then the new one is run.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "rm -f tamrel-alice");
    std::string run = calls[1];
    std::string envFlag = "--env-file " + dir + "/tamrel-env-";
    ASSERT_THAT(run, HasSubstr(envFlag));
    // The env file's name has a varying suffix, so it is read back from the logged call. The 11
    // characters skipped are "--env-file" and its space, and the next line cuts the path off at
    // the following space.
    std::string envFile = run.substr(run.find(envFlag) + 11);
    envFile = envFile.substr(0, envFile.find(' '));
    EXPECT_EQ(run, runArgs("tamrel-alice", "",
                           "--memory=512m --pids-limit=100 --cpus=1.50 "
                           "-v=/var/www/customers/alice/container-data:/data "
                           "-p=127.0.0.1:18080:80 --env-file " +
                               envFile,
                           "nginx:1.27"));
    // By now the env file is deleted, so its content, mode and owner are checked through what the
    // podman fake noted during the run.
    EXPECT_EQ(fileText(dir + "/fake-podman-env"), "DB_PASSWORD=" + secret + "\nEMPTY=\n");
    EXPECT_EQ(fileText(dir + "/fake-podman-env-mode"), "600 alice\n");
    EXPECT_FALSE(std::filesystem::exists(envFile));
    // Command lines are visible to other processes, so the password must not appear anywhere in
    // the logged calls.
    EXPECT_THAT(fileText("/run/sandbox/podman.log"), Not(HasSubstr("s3cret")));
    EXPECT_THAT(fileText("/run/sandbox/loginctl.log"), HasSubstr("\tenable-linger alice\n"));
    // Rootless podman needs a range of subordinate ids for the customer, and the deployment is
    // expected to have entered one.
    EXPECT_THAT(fileText("/etc/subuid"), HasSubstr("alice:"));
    std::string data = "/var/www/customers/alice/container-data";
    EXPECT_EQ(ownerOf(data), uidOf("alice"));
    // The mask drops the file type bits from the mode and keeps the permissions along with setuid,
    // setgid and sticky.
    EXPECT_EQ(modeOf(data) & 07777, 0755u);

    // A new deployment replaces the container; a failed run leaves no env file either.
    shell("echo 'Error: nginx:9: image not known' >/run/sandbox/podman-run.fail");
    size_t before = podmanCount();
    res = deploy("alice", {{"image", "nginx:9"},
                           {"internal_port", 80},
                           {"host_port", 18080},
                           {"env", {"A=1"}},
                           {"volume_path", "/data"},
                           {"volume_owner_uid", 1000}});
    std::filesystem::remove("/run/sandbox/podman-run.fail");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json()["error"], "Error: nginx:9: image not known");
    EXPECT_EQ(res.json()["message"], "Container konnte nicht gestartet werden");
    calls = podmanCalls(before);
    ASSERT_EQ(calls.size(), 3u);
    // Setting an owner uid adds a third call, made first. Under `podman unshare` the id 1000 is
    // that of the container's user namespace, so on the host the files belong to a subordinate id
    // of alice.
    EXPECT_EQ(calls[0], "unshare chown -R 1000:1000 " + data);
    EXPECT_EQ(calls[1], "rm -f tamrel-alice");
    EXPECT_THAT(calls[2], StartsWith("run -d --name tamrel-alice "));
    // The directory is searched by prefix, which catches a leftover of either deployment without
    // knowing its suffix.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_THAT(entry.path().filename().string(), Not(StartsWith("tamrel-env-")));
    }
}

TEST_F(ContainerRoutesTest, ControlStatusLogsAndRoles) {
    ASSERT_EQ(
        deploy("bob", {{"image", "nginx:1"}, {"internal_port", 80}, {"host_port", 18081}}).status,
        200);
    // "--env" is also the beginning of "--env-file", so this one check rules out both ways of
    // passing variables when the request has none.
    EXPECT_THAT(podmanCalls().back(), AllOf(Not(HasSubstr("--env")), HasSubstr("nginx:1")));
    // Leaving out the role and asking for "primary" must select the same container, tamrel-bob.
    for (std::string query : {"", "?role=primary"}) {
        auto res = status("bob", query);
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json()["data"], (Json{{"exists", true},
                                            {"status", "running"},
                                            {"health", "n/a"},
                                            {"since", "2026-12-15 03:00:00.000000000 +0000 UTC"},
                                            {"gvisor", false}}));
    }
    size_t before = podmanCount();
    // Any other role becomes a suffix of the container name, here tamrel-bob-db. That one was
    // never deployed, and a missing container is a normal answer with status 200, not an error.
    auto res = status("bob", "?role=db");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.json()["data"], (Json{{"exists", false}}));
    EXPECT_THAT(podmanCalls(before), Contains(HasSubstr(" tamrel-bob-db")));

    before = podmanCount();
    // Values that are out of range or not a number fall back to 200 lines. In particular 5000 is
    // not cut down to some maximum, and 5 is passed through unchanged.
    for (std::string lines : {"0", "5000", "abc", "5"}) {
        res = client->get("/api/v1/sites/bob/container/logs?lines=" + lines);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.json()["data"]["logs"], "log line 1\nlog line 2\nlog line 3\n");
    }
    EXPECT_THAT(podmanCalls(before),
                ElementsAre("logs --tail 200 tamrel-bob", "logs --tail 200 tamrel-bob",
                            "logs --tail 200 tamrel-bob", "logs --tail 5 tamrel-bob"));

    before = podmanCount();
    for (std::string action : {"stop", "start", "restart"}) {
        res = control("bob", action);
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json()["data"], (Json{{"action", action}}));
    }
    // Each action comes down to a single podman call under its own name, with no lookup
    // beforehand.
    EXPECT_THAT(podmanCalls(before),
                ElementsAre("stop tamrel-bob", "start tamrel-bob", "restart tamrel-bob"));
    // Unlike status, control reports a missing container as a failure and passes podman's own
    // error on.
    res = control("bob", "start", "?role=db");
    EXPECT_EQ(res.status, 500);
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("no such container"));
    EXPECT_EQ(res.json()["message"], "Aktion fehlgeschlagen");
    res = control("bob", "kill");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["error"], "invalid action");

    // Removing is the one action whose podman command has another name: it becomes `rm -f`, which
    // also takes a running container.
    EXPECT_EQ(control("bob", "remove").status, 200);
    EXPECT_EQ(podmanCalls().back(), "rm -f tamrel-bob");
    EXPECT_EQ(status("bob").json()["data"], (Json{{"exists", false}}));
}

TEST_F(ContainerRoutesTest, GateBlocksOnCriticalFindingsUnlessForced) {
    Json body{{"image", "nginx:1"},
              {"internal_port", 80},
              {"host_port", 18082},
              {"cve_gate", "critical"}};
    ASSERT_EQ(deploy("carol", body).status, 200);  // a clean image; the container runs
    // The report contains no single quotes, so it can be quoted this way for the shell.
    shell("echo '" + criticalReport(1, 2) + "' >/run/sandbox/grype-report.json");
    size_t before = podmanCount();
    auto res = deploy("carol", body);
    EXPECT_EQ(res.status, 422) << res.body;
    EXPECT_EQ(res.json()["error"], "cve_gate_blocked");
    // The numbers come from criticalReport(1, 2): three critical findings, of which one has a fix.
    // The "critical" gate blocks on the total.
    EXPECT_EQ(res.json()["message"],
              "Image blockiert: 3 kritische CVE(s) (1 mit Fix). Mit force überschreiben.");
    EXPECT_EQ(res.json()["data"]["scan"]["critical"], 3);
    EXPECT_EQ(res.json()["data"]["scan"]["fixable_critical"], 1);
    EXPECT_THAT(podmanCalls(before), IsEmpty());  // the running container stays
    EXPECT_EQ(status("carol").json()["data"]["exists"], true);

    // Force skips the block but not the scan, so the findings are still reported.
    body["force"] = true;
    res = deploy("carol", body);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["scan"]["critical"], 3);

    // With three critical findings and no fix for any of them, the "fixable-critical" gate has
    // nothing to block on, although the total stays 3.
    shell("echo '" + criticalReport(0, 3) + "' >/run/sandbox/grype-report.json");
    body["force"] = false;
    body["cve_gate"] = "fixable-critical";
    res = deploy("carol", body);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["scan"]["critical"], 3);

    // A failed scan blocks nothing; without a scanner there is no scan at all.
    body["cve_gate"] = "critical";
    // The report of three critical findings is still in place and the gate is back to "critical",
    // so this deployment succeeds only because the scan itself fails.
    shell("touch /run/sandbox/grype.fail");
    res = deploy("carol", body);
    std::filesystem::remove("/run/sandbox/grype.fail");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["scan"], nullptr);
    // The new name takes the fake off the search path. The call count taken next proves that no
    // scan was attempted.
    std::filesystem::rename("/run/sandbox/bin/grype", "/run/sandbox/bin/.grype.hidden");
    size_t scans = fakeCalls("grype").size();
    res = deploy("carol", body);
    std::filesystem::rename("/run/sandbox/bin/.grype.hidden", "/run/sandbox/bin/grype");
    std::filesystem::remove("/run/sandbox/grype-report.json");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["scan"], nullptr);
    EXPECT_EQ(fakeCalls("grype").size(), scans);
}

TEST_F(ContainerRoutesTest, GvisorIsolationRunsUnderTheWrapper) {
    auto res = deploy("dave", {{"image", "nginx:1"},
                               {"internal_port", 80},
                               {"host_port", 18083},
                               {"isolation", "gvisor"}});
    ASSERT_EQ(res.status, 200) << res.body;
    // The runtime given to podman is the wrapper script, not runsc itself.
    EXPECT_EQ(podmanCalls().back(), runArgs("tamrel-dave", "/usr/local/bin/runsc-tamrel",
                                            "-p=127.0.0.1:18083:80", "nginx:1"));
    EXPECT_EQ(modeOf("/usr/local/bin/runsc-tamrel") & 07777, 0755u);
    EXPECT_EQ(status("dave").json()["data"]["gvisor"], true);
}

TEST_F(ContainerRoutesTest, DataDirectoryThatIsALinkFails) {
    // The link leads to a directory owned by root and closed to others. Following it would hand a
    // foreign directory to the customer's container.
    shell(
        "install -d -m 0700 /srv/elsewhere && echo keep >/srv/elsewhere/file && "
        "ln -s /srv/elsewhere /var/www/customers/dave/container-data");
    // The snapshot is compared after the request, and the uid 33 asked for would show up as a
    // changed owner if the link were followed.
    auto before = hostState({"/srv/elsewhere"});
    size_t calls = podmanCount();
    auto res = deploy("dave", {{"image", "nginx:1"},
                               {"internal_port", 80},
                               {"host_port", 18084},
                               {"volume_path", "/data"},
                               {"volume_owner_uid", 33}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_EQ(res.json()["message"], "Volume-Verzeichnis konnte nicht angelegt werden");
    EXPECT_EQ(hostState({"/srv/elsewhere"}), before);
    EXPECT_EQ(ownerOf("/srv/elsewhere"), 0u);
    // The failure comes before both the chown and the removal, so an existing container is not
    // touched.
    EXPECT_THAT(podmanCalls(calls), IsEmpty());
}

TEST_F(ContainerRoutesTest, ImagesAndPrune) {
    // An earlier test removes bob's container, so this one deploys its own.
    ASSERT_EQ(
        deploy("bob", {{"image", "nginx:1"}, {"internal_port", 80}, {"host_port", 18085}}).status,
        200);
    shell(R"(echo '[{"Names":["docker.io/library/nginx:1"],"Size":1234,"Created":1700000000},)"
          R"({"Names":null,"Size":5,"Created":6}]' >/run/sandbox/podman-images.json)");
    auto res = client->get("/api/v1/sites/bob/container/images");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.json()["data"],
              Json::parse(R"([{"name":"docker.io/library/nginx:1","size":1234,)"
                          R"("created":1700000000},{"name":"<none>","size":5,"created":6}])"));
    shell("echo 'not json' >/run/sandbox/podman-images.json");
    // An unreadable listing from podman is answered as an empty list.
    EXPECT_EQ(client->get("/api/v1/sites/bob/container/images").json()["data"], Json::array());

    res = client->post("/api/v1/sites/bob/container/images/prune");
    EXPECT_EQ(res.status, 200);
    // 63 zeros and a 1 make up the 64 hex digits of a full image id.
    EXPECT_EQ(res.json()["data"]["output"], "Deleted Images\n" + std::string(63, '0') + "1");
    EXPECT_EQ(podmanCalls().back(), "image prune -a -f");
    shell("touch /run/sandbox/podman-prune.fail");
    res = client->post("/api/v1/sites/bob/container/images/prune");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json()["error"], "Error: image used by a container");
    EXPECT_EQ(res.json()["message"], "Prune fehlgeschlagen");
}

}  // namespace
}  // namespace tamrel::test

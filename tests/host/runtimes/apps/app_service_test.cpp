// A customer's application service through the agent's routes: control with the recorded
// systemctl calls, status from systemctl's properties, the journal, the dependency install as the
// customer with npm (the machine's own and a managed runtime) and pip, and the refusals of
// accounts the agent does not manage and of document roots outside the customer's own home.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "host/runtimes/app_host.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Drives the application routes of one running agent over HTTP and checks each answer against what
// really happened: the calls recorded by the fake systemctl and journalctl, the owners of created
// files and the processes left behind. The suite creates its accounts, then starts the agent, and
// the tests share both. The logs of the fakes keep growing, so a test notes their length before a
// request and looks only at what came after. Install tests write a project into a customer's
// document root first and read back what its scripts left there.
const std::string web1Root = "/var/www/customers/web1/public_html";

// A project whose build script writes what it sees: its user, directory and environment.
void writeNodeProject(const std::string& root, const std::string& owner) {
    // The only dependency is a file: path inside the project, so npm needs no package from a
    // registry. The old node_modules, lock file and build-info.json are removed because the caller
    // writes the project once per case, and a leftover would let a later case pass on an earlier
    // result. The chown comes last so that it covers every file just written; "owner:" also sets
    // the account's login group. Doubled braces become single ones in fmt::format.
    shell(fmt::format(
        "mkdir -p {0}/local-lib && cd {0} && "
        "printf '%s' '{{\"name\":\"local-lib\",\"version\":\"1.0.0\"}}' > local-lib/package.json "
        "&& "
        "printf '%s' '{{\"name\":\"site\",\"version\":\"1.0.0\","
        "\"dependencies\":{{\"local-lib\":\"file:./local-lib\"}},"
        "\"scripts\":{{\"build\":\"node build.js\"}}}}' > package.json && "
        "printf '%s' 'require(\"fs\").writeFileSync(\"build-info.json\", JSON.stringify("
        "{{uid: process.getuid(), cwd: process.cwd(), env: process.env}}))' > build.js && "
        "rm -rf node_modules package-lock.json build-info.json && chown -R {1}: {0}",
        root, owner));
}

// A managed Node.js major as an installation leaves it, running the machine's own node.
void makeManagedRuntime(const std::string& major) {
    // Both entry points only forward: bin/node executes /usr/bin/node with the same arguments, and
    // npm-cli.js loads the machine's npm. What tells a managed run from an ordinary one is
    // therefore the path, not the Node.js version. The final chmod a+rX lets the customer's
    // account enter the directories and read the files.
    std::string dir = "/opt/tamrel/runtimes/node/" + major;
    shell(
        fmt::format("mkdir -p {0}/bin {0}/lib/node_modules/npm/bin && "
                    "printf '#!/bin/sh\\nexec /usr/bin/node \"$@\"\\n' > {0}/bin/node && chmod 755 "
                    "{0}/bin/node && "
                    "echo 'require(\"/usr/lib/node_modules/npm/bin/npm-cli.js\")' "
                    "> {0}/lib/node_modules/npm/bin/npm-cli.js && chmod -R a+rX /opt/tamrel",
                    dir));
}

// The customers, the agent and web1's document root are shared by all tests here and are not reset
// between them. A test that needs particular project files has to write them itself.
class AppServiceTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        makeCustomers({"web1", "web2"});
        // An existing account whose home lies outside /var/www/customers, which the routes must
        // refuse with 403 rather than 404.
        shell("useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc");
        startAgent(plainAgent());
    }

    // The agent gives an install up to five minutes; the client waits past that, so that a
    // loaded machine sees the agent's own answer.
    static HttpResponse installDeps(const Json& body, const std::string& user = "web1") {
        HttpClient patient(agent->baseUrl(), agent->token(), std::chrono::seconds(400));
        return patient.post("/api/v1/sites/" + user + "/app/install-deps", body);
    }
};

TEST_F(AppServiceTest, ControlClearsAFailedStateBeforeStartAndRestart) {
    struct Case {
        const char* action;
        std::vector<std::string> calls;
    } cases[] = {
        {"start", {"reset-failed app-web1.service", "start app-web1.service"}},
        {"restart", {"reset-failed app-web1.service", "restart app-web1.service"}},
        {"stop", {"stop app-web1.service"}},
    };
    // Only start and restart are preceded by reset-failed, and the comparison is exact, so a
    // missing, extra or reordered call fails the case.
    for (const Case& c : cases) {
        // If 7 calls are on record here, callsSince(7) returns the eighth onwards, which are the
        // calls of this request alone.
        size_t before = systemctlCalls().size();
        HttpResponse r = client->post("/api/v1/sites/web1/app/control", {{"action", c.action}});
        EXPECT_EQ(r.body, fmt::format(R"({{"data":{{"action":"{}"}},"error":null,"message":"OK"}})",
                                      c.action));
        EXPECT_EQ(callsSince(before), c.calls) << c.action;
    }

    // Action names are case-sensitive: "Start" is answered with 400 before systemctl is called at
    // all.
    size_t before = systemctlCalls().size();
    HttpResponse r = client->post("/api/v1/sites/web1/app/control", {{"action", "Start"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid action");
    EXPECT_THAT(callsSince(before), IsEmpty());

    // The failure is aimed at the start call. The text systemctl printed is passed on as the
    // error, beside a fixed German message. It is cleared straight after the request, since later
    // tests use the same sandbox.
    injectSystemctlFailure("start app-web1");
    r = client->post("/api/v1/sites/web1/app/control", {{"action", "start"}});
    clearSystemctlFailures();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Job for app-web1.service failed (injected).");
    EXPECT_EQ(r.json()["message"], "Aktion fehlgeschlagen");
}

TEST_F(AppServiceTest, StatusFromTheUnitsProperties) {
    // The sandbox's systemctl answers "show" for this unit from the file, one property per line.
    // Each property becomes a field of the answer, and MainPID stays a string: "4242", not 4242.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/units/app-web1.show",
                                    "LoadState=loaded\nActiveState=active\nSubState=running\n"
                                    "MainPID=4242\n"
                                    "ExecMainStartTimestamp=Tue 2026-12-15 00:10:00 UTC\n",
                                    0644));
    HttpResponse r = client->get("/api/v1/sites/web1/app/status");
    EXPECT_EQ(r.body, R"({"data":{"exists":true,"active_state":"active","sub_state":"running",)"
                      R"("main_pid":"4242","since":"Tue 2026-12-15 00:10:00 UTC"},"error":null,)"
                      R"("message":"OK"})");
    std::filesystem::remove("/run/sandbox/units/app-web1.show");

    // systemd answers LoadState=not-found for a unit that is not there.
    r = client->get("/api/v1/sites/web2/app/status");
    // A missing unit is a normal answer with exists set to false, not an error status.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["exists"], false);
    EXPECT_THAT(systemctlCalls().back(),
                "show --no-pager --property=LoadState,ActiveState,SubState,MainPID,"
                "ExecMainStartTimestamp app-web2.service");
}

TEST_F(AppServiceTest, LogsReadTheJournalWithinBounds) {
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/journalctl.out", "line one\nline two\n", 0644));
    struct Case {
        const char* query;
        const char* lines;
    } cases[] = {{"", "200"},           {"?lines=0", "200"},     {"?lines=2001", "200"},
                 {"?lines=abc", "200"}, {"?lines=2000", "2000"}, {"?lines=5", "5"}};
    // A value out of range is not clamped but replaced by the default: 2001 gives 200, not 2000,
    // while 2000 itself is accepted. 0 and text that is no number also end at 200.
    for (const Case& c : cases) {
        size_t before = fakeCalls("journalctl").size();
        HttpResponse r = client->get(std::string("/api/v1/sites/web1/app/logs") + c.query);
        EXPECT_EQ(r.body,
                  R"({"data":{"logs":"line one\nline two\n"},"error":null,"message":"OK"})");
        EXPECT_THAT(fakeCalls("journalctl", before),
                    ElementsAre(fmt::format(
                        "-u app-web1.service -n {} --no-pager --output=short-iso", c.lines)))
            << c.query;
    }
}

TEST_F(AppServiceTest, NpmInstallAndBuildAsTheCustomer) {
    // Only major 20 is created, so the case with version 18 has to take the fallback.
    makeManagedRuntime("20");
    struct Case {
        const char* version;
        std::string pathStart;
    } cases[] = {
        {"20", "/opt/tamrel/runtimes/node/20/bin:/usr/local/bin:/usr/bin:/bin"},
        // No managed 18: npm from the agent's search path, which the customer gets unchanged.
        {"18", plainPath},
    };
    for (const Case& c : cases) {
        writeNodeProject(web1Root, "web1");
        // The trailing slash is deliberate: a document root written this way must be accepted like
        // the one without it.
        HttpResponse r = installDeps({{"runtime", "nodejs"},
                                      {"document_root", web1Root + "/"},
                                      {"runtime_version", c.version}});
        // Stops the test here, because the checks below read files that only a finished install
        // and build leave.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_THAT(r.json()["data"]["output"].get<std::string>(),
                    HasSubstr("\n\u2500\u2500 npm run build \u2500\u2500\n"));

        EXPECT_EQ(ownerOf(web1Root + "/node_modules"), uidOf("web1"));
        // With exceptions switched off, a missing or broken build-info.json yields a discarded
        // value instead of a throw. The assertion after it then fails and shows the agent's
        // answer.
        Json info = Json::parse(fileText(web1Root + "/build-info.json"), nullptr, false);
        ASSERT_TRUE(info.is_object()) << r.body;
        EXPECT_EQ(info["uid"], uidOf("web1"));
        EXPECT_EQ(info["cwd"], web1Root);
        // npm puts its own directories ahead of the PATH it was given.
        EXPECT_THAT(info["env"]["PATH"].get<std::string>(), HasSubstr(c.pathStart)) << c.version;
        // The build script is the customer's own code, so whatever is in its environment is known
        // to the customer. The two names are checked first, then the secret's value, which would
        // also show up under another variable name.
        EXPECT_FALSE(info["env"].contains("AGENT_TOKEN"));
        EXPECT_FALSE(info["env"].contains("MARIADB_ROOT_PASS"));
        EXPECT_THAT(info["env"].dump(), Not(HasSubstr("maria-secret-4711")));
    }
}

TEST_F(AppServiceTest, PythonVenvAsTheCustomer) {
    std::string root = "/var/www/customers/web2/public_html";
    // An empty requirements file lets pip succeed without fetching anything, so the test needs no
    // package index.
    shell("cd " + root + " && : > requirements.txt && chown web2: requirements.txt");
    HttpResponse r = installDeps({{"runtime", "python"}, {"document_root", root}}, "web2");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ownerOf(root + "/.venv"), uidOf("web2"));
    EXPECT_EQ(ownerOf(root + "/.venv/bin/python3"), uidOf("web2"));

    // Without the file pip exits with 1, and that exit status becomes the error text of a 500
    // answer.
    std::filesystem::remove(root + "/requirements.txt");
    r = installDeps({{"runtime", "python"}, {"document_root", root}}, "web2");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "Dependency-Installation fehlgeschlagen");
    EXPECT_EQ(r.json()["error"], "exit status 1");
}

TEST_F(AppServiceTest, DocumentRootOnlyInTheCustomersOwnTree) {
    // Whatever runs leaves this mark: npm runs the preinstall script first.
    std::string web2Root = "/var/www/customers/web2/public_html";
    // The $(id -un) stands in single quotes, so it reaches package.json unexpanded and is resolved
    // only when npm runs the script. The mark's name then tells which account ran it. The
    // directory my..app really is created, so its refusal below comes from its name and not from
    // its absence.
    shell(fmt::format(
        "printf '%s' '{{\"name\":\"x\",\"version\":\"1.0.0\",\"scripts\":{{\"preinstall\":"
        "\"touch /tmp/ran-$(id -un)\"}}}}' > {0}/package.json && chown web2: {0}/package.json && "
        "ln -sfn {0} /var/www/customers/web1/elsewhere && "
        "mkdir -p /var/www/customers/web1/my..app",
        web2Root));
    struct Case {
        std::string root;
        std::string error;
    } cases[] = {
        {web2Root, "document_root must be inside /var/www/customers/web1"},
        {"/var/www/customers/web1/elsewhere",
         "/var/www/customers/web1/elsewhere must not pass through the symbolic link "
         "/var/www/customers/web1/elsewhere"},
        {"/var/www/customers/web1/my..app", "invalid document_root"},
        {"/var/www", "invalid document_root"},
        {"/var/www/customers/web1/../web2/public_html",
         "document_root must be inside "
         "/var/www/customers/web1"},
    };
    // The path with "/../" leads into web2's tree and gets the same error as naming that tree
    // directly. The link is refused by naming the component that is the link, although it lies in
    // web1's own home.
    for (const Case& c : cases) {
        HttpResponse r = installDeps({{"runtime", "nodejs"}, {"document_root", c.root}});
        EXPECT_EQ(r.status, 400) << c.root;
        EXPECT_EQ(r.json()["error"], c.error) << c.root;
    }
    // The accepted name is "nodejs". With both fields wrong, as in the next request, the document
    // root's error is the one returned, so the root is checked before the runtime.
    HttpResponse r = installDeps({{"runtime", "node"}, {"document_root", web1Root}});
    EXPECT_EQ(r.json()["error"], "unsupported runtime");
    r = installDeps({{"runtime", "node"}, {"document_root", "/srv/x"}});
    EXPECT_EQ(r.json()["error"], "invalid document_root");
    EXPECT_FALSE(std::filesystem::exists("/tmp/ran-web1"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/ran-web2"));
}

TEST_F(AppServiceTest, OnlyManagedCustomersOnEveryRoute) {
    // 403 is for accounts that exist but are not customers, 404 for a well-formed name without an
    // account, and 400 for names that break the username rules, here one that is too short and one
    // with a capital letter.
    struct Case {
        const char* user;
        int status;
    } cases[] = {{"root", 403},       {"www-data", 403}, {"dbsvc", 403},
                 {"nosuchuser", 404}, {"a", 400},        {"Web1", 400}};
    for (const Case& c : cases) {
        const bool missing = c.status == 404;
        size_t systemctlBefore = systemctlCalls().size();
        size_t journalBefore = fakeCalls("journalctl").size();
        std::string base = std::string("/api/v1/sites/") + c.user + "/app/";
        // The requests are sent while the vector is being built, so both baselines above have to
        // be taken before it.
        std::vector<HttpResponse> answers{
            client->post(base + "control", {{"action", "start"}}),
            client->post(base + "install-deps",
                         {{"runtime", "python"}, {"document_root", "/var/www/x"}})};
        // A name without an account is only refused where something would run for it.
        if (!missing) {
            answers.push_back(client->get(base + "status"));
            answers.push_back(client->get(base + "logs"));
        }
        for (const HttpResponse& r : answers) {
            EXPECT_EQ(r.status, c.status) << c.user << " " << r.body;
            if (c.status == 400) {
                EXPECT_EQ(r.json()["error"], "invalid username");
            }
        }
        EXPECT_THAT(callsSince(systemctlBefore), IsEmpty()) << c.user;
        EXPECT_THAT(fakeCalls("journalctl", journalBefore), IsEmpty()) << c.user;
    }
    // The install-deps requests above named /var/www/x, so a virtual environment there would mean
    // that one of them ran.
    EXPECT_FALSE(std::filesystem::exists("/var/www/x/.venv"));
}

TEST_F(AppServiceTest, ReadsForANameWithoutAnAccount) {
    HttpResponse r = client->get("/api/v1/sites/nosuchuser/app/status");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["exists"], false);
    EXPECT_EQ(systemctlCalls().back(),
              "show --no-pager --property=LoadState,ActiveState,SubState,MainPID,"
              "ExecMainStartTimestamp app-nosuchuser.service");
    size_t journalBefore = fakeCalls("journalctl").size();
    r = client->get("/api/v1/sites/nosuchuser/app/logs");
    EXPECT_EQ(r.status, 200) << r.body;
    // The text depends on whether another test has already written the fake journal, so only its
    // type is checked.
    EXPECT_TRUE(r.json()["data"]["logs"].is_string());
    EXPECT_THAT(fakeCalls("journalctl", journalBefore),
                ElementsAre("-u app-nosuchuser.service -n 200 --no-pager --output=short-iso"));
}

TEST_F(AppServiceTest, HangingUpEndsTheInstallAndItsChildren) {
    // The script that writes here runs as web1, so the directory has to be writable for that
    // account.
    shell("mkdir -p /tmp/hang && chmod 777 /tmp/hang");
    // The preinstall script puts a long sleep in the background, records its pid and waits for it.
    // That keeps the install running and gives it a grandchild, which ending npm alone would leave
    // behind.
    shell(fmt::format(
        "printf '%s' '{{\"name\":\"x\",\"version\":\"1.0.0\",\"scripts\":{{\"preinstall\":"
        "\"sleep 600 & echo $! > /tmp/hang/sleep.pid; wait\"}}}}' > {0}/package.json && "
        "chown web1: {0}/package.json",
        web1Root));
    std::string body = fmt::format(R"({{"runtime":"nodejs","document_root":"{}"}})", web1Root);
    // curl runs in the background with its output discarded, so the only thing printed is its pid.
    CommandResult started = runShell(fmt::format(
        "curl -sk -X POST -H 'Authorization: Bearer {}' -H 'Content-Type: application/json' "
        "-d '{}' {}/api/v1/sites/web1/app/install-deps >/dev/null 2>&1 & echo $!",
        agent->token(), body, agent->baseUrl()));
    pid_t curl = std::stoi(started.output);
    ASSERT_TRUE(wait::forPath("/tmp/hang/sleep.pid", 120s));
    // The shell creates the file when it opens it and writes the pid a moment later. Without this
    // second wait, stoi could be given an empty string and throw.
    ASSERT_TRUE(wait::until(10s, [] { return !fileText("/tmp/hang/sleep.pid").empty(); }));
    pid_t sleeper = std::stoi(fileText("/tmp/hang/sleep.pid"));
    // SIGKILL leaves curl no chance to finish the exchange, so the agent learns of it only by the
    // closed connection.
    ASSERT_EQ(::kill(curl, SIGKILL), 0);
    // An empty stat means the process no longer exists. A line such as "812 (sleep) Z 1" is a
    // process that has ended but is not yet reaped, which counts as gone too.
    auto gone = [](pid_t pid) {
        std::string stat = fileText(fmt::format("/proc/{}/stat", pid));
        return stat.empty() || stat.find(") Z") != std::string::npos;
    };
    EXPECT_TRUE(wait::until(60s, [&] { return gone(sleeper); }));
    // Beyond the recorded sleep, no process of the account may remain, including npm and its
    // shells.
    EXPECT_TRUE(wait::until(60s, [] { return runShell("pgrep -u web1").output.empty(); }))
        << runShell("ps -u web1 -o pid,args").output;
    EXPECT_TRUE(agent->waitForLog("app dependency install failed", 60s));
}

}  // namespace
}  // namespace tamrel::test

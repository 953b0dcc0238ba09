// Role application and the role check through the API, against the sandbox's real package
// database (dpkg, dpkg-query, fuser), the recording apt-get, the fake systemctl that knows which
// unit files exist, real nginx and Apache, and nft in the sandbox's own network namespace.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "roles/role_tables.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

constexpr const char* agentEnv = "/etc/tamrel/agent.env";
constexpr const char* aptLog = "/run/sandbox/apt-get.log";
constexpr const char* aptFail = "/run/sandbox/apt-get.fail";
// The fixed head of a role install, trailing space included, so that stripping it with
// withPrefix() leaves the bare package name. The agent's other apt-get calls are worded
// differently (the one for imapsync's dependencies starts with "-o DPkg::Lock::Timeout=120"), and
// the tests tell role installs from the rest by this text.
const std::string installArgs =
    "install -y -qq -o Dpkg::Options::=--force-confold -o Dpkg::Options::=--force-confdef ";

// The stamp is kept as a number so that calls from two separate logs can be put in order: neither
// the apt-get log nor the systemctl log alone shows which tool ran first.
struct TimedCall {
    double at;
    std::string args;
};

// The calls a recording fake wrote, "SECONDS.NANOS<TAB>ARGS" a line.
std::vector<TimedCall> recordedCalls(const std::string& path) {
    std::vector<TimedCall> calls;
    // A log that does not exist reads as no calls, so a test may ask before the fake has run at
    // all.
    std::istringstream lines(fs::readFile(path).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // Cut at the first tab: "12.5<TAB>update -qq" gives at 12.5 and args "update -qq", and
        // further tabs stay in args. A line without a tab keeps its whole text as args, because
        // npos + 1 wraps round to 0.
        size_t tab = line.find('\t');
        calls.push_back({std::strtod(line.substr(0, tab).c_str(), nullptr), line.substr(tab + 1)});
    }
    return calls;
}

std::vector<std::string> argsOf(const std::vector<TimedCall>& calls) {
    std::vector<std::string> out;
    for (const TimedCall& c : calls) out.push_back(c.args);
    return out;
}

// Keeps the matching calls and strips the prefix from them: with "enable --now ", the calls "cat
// nginx" and "enable --now nginx" give just "nginx". Order and repeats survive, which the checks
// on sequence and on counts depend on.
std::vector<std::string> withPrefix(const std::vector<std::string>& calls,
                                    std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
    }
    return out;
}

// The abbreviation starts with "ii" for a package that is wanted and fully installed. A removed
// package whose configuration files remain reads "rc", and an unknown one prints nothing here, so
// both count as not installed.
bool dpkgInstalled(const std::string& package) {
    return runShell("dpkg-query -W -f='${db:Status-Abbrev}' " + package + " 2>/dev/null")
        .output.starts_with("ii");
}

// The packages of the rows, first occurrence kept, that dpkg does not list as installed.
std::vector<std::string> missingOf(const std::vector<std::string>& roles) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& role : roles) {
        // at() throws for a name without a row, so callers pass the table's own row names and
        // never the raw text of a request.
        for (const std::string& p : roles::rolePackages().at(role)) {
            // The insert is tested first, so a package that a second row names again is passed
            // over without asking dpkg once more.
            if (seen.insert(p).second && !dpkgInstalled(p)) out.push_back(p);
        }
    }
    return out;
}

// The API answers an empty list with null and not with [], so expected lists go through here
// before they are compared.
Json listOrNull(const std::vector<std::string>& list) {
    return list.empty() ? Json(nullptr) : Json(list);
}

// A unit file for `unit` lies where the sandbox's systemctl looks for one.
bool unitFileExists(const std::string& unit) {
    for (const char* dir : {"/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system",
                            "/usr/lib/systemd/system"}) {
        if (std::filesystem::exists(std::string(dir) + "/" + unit + ".service")) return true;
    }
    return false;
}

// One agent serves the whole suite. SetUp puts back only the token file, apt-get's log and failure
// list and the injected systemctl failures; packages, services and configuration files are not
// reset there. Expectations are therefore worked out from the package database and the unit files
// when a test runs, and a test that needs a file gone removes it itself.
class RolesApiTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /etc/tamrel");
        startAgent();
    }

    void SetUp() override {
        // Back to the token alone, so that any SERVER_ROLES or WEBSERVER line found later was
        // written by the test's own request.
        ASSERT_TRUE(fs::writeFileAtomic(agentEnv, "AGENT_TOKEN=" + agent->token() + "\n", 0600));
        shell(fmt::format("rm -f {} {}", aptLog, aptFail));
        clearSystemctlFailures();
        // The systemctl log is not deleted as apt-get's is; its length is noted instead, and
        // systemctlSince() skips that many calls.
        systemctlBefore_ = systemctlCalls().size();
    }

    // Both routes answer only when every package and step has been seen to, which takes long on
    // a busy host.
    static HttpResponse post(std::string_view path, Json body) {
        HttpClient patient(agent->baseUrl(), agent->token(), std::chrono::minutes(10));
        return patient.post(path, std::move(body));
    }

    HttpResponse apply(const std::string& roles) {
        return post("/api/v1/agent/apply-roles", Json{{"roles", roles}});
    }

    // With 40 calls noted in SetUp and 47 in the log now, this gives the last 7. It relies on the
    // log only growing during a test, as a shorter one would put the start of the range past its
    // end.
    std::vector<TimedCall> systemctlSince() const {
        auto all = recordedCalls(systemctlLogPath);
        return {all.begin() + static_cast<long>(systemctlBefore_), all.end()};
    }

    size_t systemctlBefore_ = 0;
};

TEST_F(RolesApiTest, SBOMListsTheSandboxsSystemPackagesAndBranches) {
    HttpClient client(agent->baseUrl(), agent->token());
    auto sbom = client.get("/api/v1/agent/sbom");
    ASSERT_EQ(sbom.status, 200) << sbom.body;
    const Json data = sbom.json()["data"];
    EXPECT_EQ(data["os"], "debian 12");
    std::map<std::string, Json> byName;
    // Indexed by name so that the order of the components does not matter; if a name came twice,
    // the later entry would stay.
    for (const Json& c : data["components"]) byName[c["name"].get<std::string>()] = c;
    EXPECT_EQ(byName["debian"]["purl"], "pkg:generic/debian@12");

    // The sandbox's nginx comes as nginx-core or as nginx; the first installed name is listed.
    const std::string nginx = dpkgInstalled("nginx-core") ? "nginx-core" : "nginx";
    const std::string version = runShell("dpkg-query -W -f='${Version}' " + nginx).output;
    // Looking up an absent name with [] would insert a null entry and the comparisons below would
    // fail without a reason, so presence is asserted first with the whole answer printed.
    ASSERT_TRUE(byName.contains(nginx)) << data.dump();
    EXPECT_EQ(byName[nginx]["version"], version);
    // The distro part names trixie although this host reports itself as debian 12.
    EXPECT_EQ(byName[nginx]["purl"],
              "pkg:deb/debian/" + nginx + "@" + version + "?distro=debian-trixie");
    // PHP is listed by branch and as an application, not under a package name; the version
    // expected for the branch is that of its common package.
    EXPECT_EQ(byName["php8.2"]["version"],
              runShell("dpkg-query -W -f='${Version}' php8.2-common").output);
    EXPECT_EQ(byName["php8.2"]["type"], "application");
}

TEST_F(RolesApiTest, CheckRolesReadsThePackageDatabase) {
    // The test host may have some of the backup tools: the answer follows its package database.
    auto backup = post("/api/v1/agent/check-roles", Json{{"roles", "backup"}});
    ASSERT_EQ(backup.status, 200) << backup.body;
    int backupPresent = 0;
    for (const std::string& p : roles::rolePackages().at("backup"))
        backupPresent += dpkgInstalled(p);
    std::vector<std::string> backupMissing = missingOf({"backup"});
    // ready is true exactly when nothing is missing, and missing is then null; present is counted
    // either way.
    EXPECT_EQ(backup.json(), (Json{{"data",
                                    {{"ready", backupMissing.empty()},
                                     {"missing", listOrNull(backupMissing)},
                                     {"present", backupPresent}}},
                                   {"error", nullptr},
                                   {"message", ""}}));

    // A package named by two rows counts once per row; missing ones are listed once.
    auto checked = post("/api/v1/agent/check-roles", Json{{"roles", "web, dns,web,Dns"}});
    ASSERT_EQ(checked.status, 200) << checked.body;
    int present = 0;
    // Three rows for four names: blanks around a name are dropped, so " dns" counts, but case
    // matters, so "Dns" matches no row and adds nothing. web is given twice and its packages are
    // counted twice, while missingOf() below lists each package once.
    for (const char* role : {"web", "dns", "web"}) {
        for (const std::string& p : roles::rolePackages().at(role)) present += dpkgInstalled(p);
    }
    ASSERT_GT(present, 0);
    EXPECT_EQ(
        checked.json()["data"],
        (Json{{"ready", false}, {"missing", missingOf({"web", "dns"})}, {"present", present}}));

    // "Standalone" with a capital is as unknown as "foo". With no row there is nothing to look
    // for, so nothing is missing and the answer is ready.
    auto unknown = post("/api/v1/agent/check-roles", Json{{"roles", "foo,Standalone"}});
    EXPECT_EQ(unknown.json()["data"],
              (Json{{"ready", true}, {"missing", nullptr}, {"present", 0}}));

    // A body without the key and one with an empty text are refused alike, unlike names that are
    // merely unknown.
    for (const Json& body : {Json::object(), Json{{"roles", ""}}}) {
        auto refused = post("/api/v1/agent/check-roles", body);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.json()["data"], nullptr);
    }
}

TEST_F(RolesApiTest, ApplyRolesRunsTheStepsInOrder) {
    struct Case {
        std::string roles;
        // The table rows that the text stands for, not the words in it: standalone covers several
        // rows, and a row is listed once however it was reached.
        std::vector<std::string> rows;
        std::vector<std::string> units;  // looked up in step 5, in order; the present ones enabled
        bool web;
        bool mail;                          // the gateway set-up runs
        std::vector<std::string> critical;  // of these, the present units' activity is checked
    };
    // The cases grow from a row without units, through a single role whose order can be checked
    // exactly, to a mix of rows for which the order between them is left open.
    const std::vector<Case> cases = {
        {"backup", {"backup"}, {}, false, false, {}},
        {"web",
         {"web"},
         {"nginx", "apache2", "php8.2-fpm", "mariadb", "proftpd", "fail2ban", "nftables",
          "clamav-freshclam", "clamav-daemon"},
         true,
         false,
         {"nginx"}},
        {"standalone, web",
         {"backup", "dns", "mail_gateway", "mail_storage", "web"},
         {"nginx", "apache2", "php8.2-fpm", "mariadb", "proftpd", "fail2ban", "nftables",
          "clamav-freshclam", "clamav-daemon", "postfix", "dovecot", "pdns", "rspamd"},
         true,
         true,
         {"nginx", "mariadb", "postfix", "dovecot", "rspamd", "pdns"}},
    };
    for (const Case& base : cases) {
        SCOPED_TRACE(base.roles);
        // Which units this host has depends on the packages installed on it.
        struct Split {
            std::vector<std::string> enabled, notPresent, critical;
        } split;
        // The units keep their order within both lists, so for a single role the enabled ones can
        // be compared as a sequence.
        for (const std::string& unit : base.units) {
            (unitFileExists(unit) ? split.enabled : split.notPresent).push_back(unit);
        }
        // A critical service without a unit file is not expected to be checked, so it is dropped
        // here too.
        std::ranges::copy_if(base.critical, std::back_inserter(split.critical), unitFileExists);
        // The case as it applies to this host. Most fields are references into base and split, so
        // c must not be used beyond this turn of the loop.
        struct {
            const std::string& roles;
            const std::vector<std::string>& rows;
            const std::vector<std::string>& enabled;
            const std::vector<std::string>& notPresent;
            bool web;
            bool mail;
            const std::vector<std::string>& critical;
        } c{base.roles, base.rows, split.enabled, split.notPresent,
            base.web,   base.mail, split.critical};
        // The framework calls SetUp once for the test, but each case needs a fresh agent.env, an
        // empty apt-get log and a new mark in the systemctl log.
        SetUp();
        // Both are read before the request: what dpkg lacks now is what the run has to install,
        // and logged marks where the run's messages begin.
        const std::vector<std::string> missing = missingOf(c.rows);
        const size_t logged = agent->logs().size();
        auto applied = apply(c.roles);
        ASSERT_EQ(applied.status, 200) << applied.body;
        EXPECT_EQ(applied.json(),
                  (Json{{"data",
                         {{"installed", listOrNull(missing)},
                          {"failed", nullptr},
                          {"inactive_services", nullptr}}},
                        {"error", nullptr},
                        {"message", fmt::format("{} Pakete installiert", missing.size())}}));

        // Step 4: the index refreshed, then one install per missing package.
        auto apt = recordedCalls(aptLog);
        std::vector<std::string> installs = withPrefix(argsOf(apt), installArgs);
        // One row is installed in the order of the table. Across several rows only the set of
        // packages is compared.
        if (c.rows.size() == 1) {
            EXPECT_THAT(installs, ElementsAreArray(missing));
        } else {
            EXPECT_THAT(installs, UnorderedElementsAreArray(missing));
        }
        // Holds even when no package is missing: the index is refreshed all the same, and front()
        // needs at least one call.
        ASSERT_FALSE(apt.empty());
        EXPECT_EQ(apt.front().args, "update -qq");

        // Step 5 after step 4; each unit looked up, the present ones enabled, then the web set-up
        // starts nginx again and sets Apache up, and the critical services are checked last.
        auto calls = systemctlSince();
        std::vector<std::string> args = argsOf(calls);
        // Step 4 ends with its last install, or with the index refresh when nothing was missing.
        // The imapsync dependencies of step 10 come later, and the start's background installers
        // may run apt-get at any time (their "update -qq" looks like step 4's own), so only the
        // calls in apply-roles' own form mark the end.
        double step4End = 0;
        // Installs move the mark forward, while an index refresh counts only as long as nothing
        // has been found. With a refresh at 10.0, installs at 10.2 and 10.5 and a background
        // refresh at 11.0, the result is 10.5; with no installs it is 10.0.
        for (const TimedCall& call : apt) {
            if (call.args.starts_with(installArgs) ||
                (step4End == 0 && call.args == "update -qq")) {
                step4End = call.at;
            }
        }
        // The backup role has no units to enable, so its run may leave no systemctl calls to
        // compare.
        if (!calls.empty()) {
            EXPECT_GT(calls.front().at, step4End);
        }
        std::vector<std::string> enabled = withPrefix(args, "enable --now ");
        // The first enables, as many as there are present units, belong to step 5 and the rest to
        // the set-ups: with five present units and six enables, the sixth is the web set-up's
        // nginx. The minimum keeps the range inside the vector when fewer came than expected, so
        // that the comparison below reports it.
        std::vector<std::string> step5(
            enabled.begin(), enabled.begin() + std::min(enabled.size(), c.enabled.size()));
        if (c.rows.size() == 1) {
            EXPECT_THAT(step5, ElementsAreArray(c.enabled));
        } else {
            EXPECT_THAT(step5, UnorderedElementsAreArray(c.enabled));
        }
        std::vector<std::string> after(enabled.begin() + static_cast<long>(step5.size()),
                                       enabled.end());
        std::vector<std::string> setUps;
        if (c.web) setUps.push_back("nginx");
        if (c.mail) setUps.push_back("unbound");  // the gateway's resolver
        if (c.mail) setUps.push_back("pdns");     // standalone, the one case with mail, has DNS
        // Compared as a sequence: the case with both web and mail must give nginx, then unbound,
        // then pdns.
        EXPECT_EQ(after, setUps);
        // An absent unit must still have been looked up, which is the call "cat UNIT", and must
        // never reach an enable.
        for (const std::string& unit : c.notPresent) {
            EXPECT_THAT(args, Contains("cat " + unit));
            EXPECT_THAT(enabled, Not(Contains(unit)));
        }
        EXPECT_EQ(std::ranges::count(args, "restart apache2"), c.web ? 1 : 0);
        // The critical services are checked last, after every enable (the set-ups ask before).
        size_t afterLastEnable = 0;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].starts_with("enable --now ")) afterLastEnable = i + 1;
        }
        std::vector<std::string> checked = withPrefix(
            {args.begin() + static_cast<long>(afterLastEnable), args.end()}, "is-active --quiet ");
        // Only the tail is compared, since set-ups may ask for activity too: of three checks with
        // one critical service, the last one counts. The assertion keeps end() minus the number of
        // critical services within the vector.
        ASSERT_GE(checked.size(), c.critical.size());
        EXPECT_THAT(std::vector<std::string>(checked.end() - static_cast<long>(c.critical.size()),
                                             checked.end()),
                    UnorderedElementsAreArray(c.critical));

        // The mail set-ups, and the resolver moved aside for PowerDNS.
        std::vector<std::string> messages;
        const std::vector<Json> logs = agent->logs();
        // Entries up to logged belong to earlier requests and would spoil the exact counts below.
        // An entry without a message becomes an empty text.
        for (size_t i = logged; i < logs.size(); ++i) messages.push_back(logs[i].value("msg", ""));
        for (const char* done : {"mail gateway configured", "mail storage configured",
                                 "pdns restarted after unbound port fix"}) {
            EXPECT_EQ(std::ranges::count(messages, done), c.mail ? 1 : 0) << done;
        }

        // Steps 6 and 7: the roles as received, then the web server.
        std::string env = "AGENT_TOKEN=" + agent->token() + "\nSERVER_ROLES=" + c.roles + "\n";
        if (c.web) env += "WEBSERVER=nginx\n";
        const std::string recorded = fileText(agentEnv);
        // env already ends in a newline and each added element brings one in front, so a blank
        // line precedes PDNS_API_KEY and the file ends without a newline. The key's value is left
        // open; only its place is checked.
        if (c.mail) {
            // Step 9 follows with PowerDNS's key and address, appended as one more element each.
            EXPECT_TRUE(recorded.starts_with(env + "\nPDNS_API_KEY=")) << recorded;
            EXPECT_TRUE(recorded.ends_with("\nPDNS_API_URL=http://localhost:8081")) << recorded;
        } else {
            EXPECT_EQ(recorded, env);
        }
    }
}

TEST_F(RolesApiTest, FailedPackagesAndInactiveServicesAreReported) {
    // A host without postsrsd (the test host has it): its mark in this sandbox's package
    // database says it was removed.
    shell("perl -0pi -e 's/(Package: postsrsd\\nStatus: )install ok installed/"
          "$1deinstall ok config-files/' /var/lib/dpkg/status");
    // The packages whose installs are to fail, one a line. If libsasl2-modules is already
    // installed here, it is never asked for and so cannot fail.
    ASSERT_TRUE(fs::writeFileAtomic(aptFail, "postsrsd\nlibsasl2-modules\n", 0644));
    shell("systemctl stop dovecot");
    // Stopping dovecot is not enough, because step 5 would start it again with "enable --now";
    // with that call failing too, the closing check finds it inactive.
    injectSystemctlFailure("enable dovecot");
    std::vector<std::string> installed = missingOf({"mail_gateway"});
    std::vector<std::string> failed;
    // std::erase gives the number of elements removed, so a package moves to failed only if it was
    // to be installed at all. The order of this list is also the order expected in the answer and
    // in its message.
    for (const char* p : {"libsasl2-modules", "postsrsd"}) {
        if (std::erase(installed, p) > 0) failed.push_back(p);
    }
    // Makes sure that the change to the package database took effect; otherwise there might be no
    // failure to report.
    ASSERT_THAT(failed, Contains("postsrsd"));

    auto applied = apply("mail_gateway");
    // Failed packages and a dead service do not make the request itself fail: the status is 200
    // and the body tells what went wrong.
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json()["data"], (Json{{"installed", listOrNull(installed)},
                                            {"failed", failed},
                                            {"inactive_services", {"dovecot"}}}));
    // With 6 installed and only postsrsd failing, this reads "6 Pakete installiert, 1
    // fehlgeschlagen: postsrsd, 1 Dienst(e) NICHT aktiv: dovecot".
    EXPECT_EQ(applied.json()["message"],
              fmt::format("{} Pakete installiert, {} fehlgeschlagen: {}, 1 Dienst(e) NICHT "
                          "aktiv: dovecot",
                          installed.size(), failed.size(), fmt::join(failed, ", ")));
    EXPECT_TRUE(agent->waitForLog("failed to install package"));
    EXPECT_TRUE(agent->waitForLog("apply-roles: critical service not active after configure"));
}

TEST_F(RolesApiTest, UnknownRolesInstallNothingButAreRecorded) {
    const size_t logsBefore = agent->logs().size();
    // "Web" and "Standalone" are unknown because of their capitals, not because of the blanks
    // around them.
    auto applied = apply("foo, Web ,Standalone");
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json(),
              (Json{{"data",
                     {{"installed", nullptr}, {"failed", nullptr}, {"inactive_services", nullptr}}},
                    {"error", nullptr},
                    {"message", "0 Pakete installiert"}}));
    // No package run but that of imapsync's dependencies, which follows whatever the roles.
    for (const std::string& call : argsOf(recordedCalls(aptLog))) {
        EXPECT_TRUE(call.starts_with("-o DPkg::Lock::Timeout=120 install -y ")) << call;
    }
    // Both messages belong to the package step, which must be skipped as a whole, the wait for the
    // lock included.
    std::vector<Json> logs = agent->logs();
    for (size_t i = logsBefore; i < logs.size(); ++i) {
        EXPECT_NE(logs[i]["msg"], "applying roles — installing packages");
        EXPECT_NE(logs[i]["msg"], "waiting for dpkg lock to be released");
    }
    EXPECT_THAT(withPrefix(argsOf(systemctlSince()), "enable"), IsEmpty());
    // The text is stored as it was received, blanks and capitals included. No WEBSERVER line
    // follows, since no web role was recognised.
    EXPECT_EQ(fileText(agentEnv),
              "AGENT_TOKEN=" + agent->token() + "\nSERVER_ROLES=foo, Web ,Standalone\n");
}

TEST_F(RolesApiTest, ARolesTextThatWouldAddKeysChangesNothing) {
    const std::string before = fileText(agentEnv);
    // The text becomes one line of agent.env, so a line break in it would start a second line that
    // sets a key of its own. A trailing backslash and a quote are refused as well.
    for (const std::string roles :
         {"web\nAGENT_TOKEN=attacker", "web\rNGINX_RELOAD_CMD=/tmp/x", "web\\", "\"web"}) {
        SCOPED_TRACE(roles);
        auto refused = apply(roles);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.json()["data"], nullptr);
        EXPECT_EQ(refused.json()["message"], "");
    }
    EXPECT_EQ(apply("").status, 400);
    EXPECT_EQ(fileText(agentEnv), before);
    // The refusal has to come before any work: even the install of imapsync's dependencies, which
    // follows unknown roles, must not appear.
    EXPECT_TRUE(recordedCalls(aptLog).empty());
    EXPECT_THAT(argsOf(systemctlSince()), IsEmpty());
}

TEST_F(RolesApiTest, InstallsWaitForTheDpkgLock) {
    // A process holding the front-end lock open, as a running package manager does.
    CommandResult holder =
        runShell("(exec 3</var/lib/dpkg/lock-frontend; exec sleep 600) >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(holder.status, 0);
    // exec turns the subshell into sleep, so the number echoed is the process that has the lock
    // file open, and killing it closes the file. Its output goes to /dev/null so that only this
    // number is captured.
    const int holderPid = std::stoi(holder.output);

    // The request is answered only once the lock is free, so it runs on a thread of its own while
    // this one watches the log and then ends the holder.
    auto answer = std::async(std::launch::async, [&] {
        HttpClient own(agent->baseUrl(), agent->token(), std::chrono::minutes(10));
        return own.post("/api/v1/agent/apply-roles", Json{{"roles", "backup"}});
    });
    auto waiting = agent->waitForLog("waiting for dpkg lock to be released", 60s);
    ASSERT_TRUE(waiting);
    EXPECT_EQ((*waiting)["attempt"], 1);
    // The index refresh has to wait as well, not just the installs.
    EXPECT_TRUE(recordedCalls(aptLog).empty()) << "nothing installs while the lock is held";
    ::kill(holderPid, SIGKILL);

    HttpResponse applied = answer.get();
    EXPECT_EQ(applied.status, 200) << applied.body;
    // The refresh now being there shows that the run went on by itself once the holder was gone.
    EXPECT_THAT(argsOf(recordedCalls(aptLog)), Contains("update -qq"));
}

TEST_F(RolesApiTest, WebRoleOnAHostWithNginxStopped) {
    // With nginx down and these files gone, whatever is found afterwards is the work of this one
    // request.
    shell(std::string("systemctl stop nginx; rm -f /etc/nginx/conf.d/tamrel-log.conf "
                      "/etc/nginx/conf.d/http3.conf ") +
          nginx::perfTuningConf());
    ASSERT_NE(runShell("systemctl is-active -q nginx").status, 0);

    auto applied = apply("web");
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json()["data"]["inactive_services"], nullptr);
    EXPECT_EQ(runShell("systemctl is-active -q nginx").status, 0);
    EXPECT_EQ(fileText("/etc/nginx/conf.d/tamrel-log.conf"),
              "# tamrel — Custom log format with inbound traffic tracking\n"
              "# Appends request_length (inbound bytes) at the end of the combined format.\n"
              "# Format: combined + \" \" + $request_length\n"
              "log_format veltrax '$remote_addr - $remote_user [$time_local] '\n"
              "                   '\"$request\" $status $body_bytes_sent '\n"
              "                   '\"$http_referer\" \"$http_user_agent\" $request_length';\n");
    EXPECT_EQ(modeOf("/etc/nginx/conf.d/tamrel-log.conf"), 0644);
    // Bound to the loopback address, Apache cannot be reached directly from other hosts.
    EXPECT_THAT(fileText("/etc/apache2/ports.conf"), HasSubstr("Listen 127.0.0.1:7080\n"));
    EXPECT_EQ(fileText(nginx::perfTuningConf()), startup::nginxTuningText);
    EXPECT_EQ(runShell("systemctl is-active -q apache2").status, 0);
    // test exits with 1 for a file that is not there. HTTP/3 directives would make "nginx -t"
    // below fail on a build that does not know them.
    EXPECT_EQ(runShell("test -e /etc/nginx/conf.d/http3.conf").status, 1)
        << "this nginx has no HTTP/3";
    CommandResult tested = runShell("nginx -t");
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(fileText(agentEnv),
              "AGENT_TOKEN=" + agent->token() + "\nSERVER_ROLES=web\nWEBSERVER=nginx\n");
}

TEST_F(RolesApiTest, MailStorageRoleSetsUpDovecot) {
    // An earlier run with mail storage may have left these files, so they are removed to show that
    // this request writes them.
    shell("rm -f /etc/dovecot/auth-tamrel.conf.ext /etc/dovecot/conf.d/90-tamrel-quota.conf");
    const size_t logged = agent->logs().size();
    auto applied = apply("mail_storage");
    ASSERT_EQ(applied.status, 200) << applied.body;
    auto logs = agent->logs();
    std::vector<std::string> messages;
    for (size_t i = logged; i < logs.size(); ++i) messages.push_back(logs[i].value("msg", ""));
    EXPECT_THAT(messages, Contains("mail storage configured"));
    EXPECT_THAT(fileText("/etc/dovecot/auth-tamrel.conf.ext"), HasSubstr("passwd-file"));
    // The authentication file has no effect unless Dovecot's own configuration includes it, so
    // both halves are checked.
    EXPECT_THAT(fileText("/etc/dovecot/conf.d/10-auth.conf"),
                HasSubstr("!include /etc/dovecot/auth-tamrel.conf.ext"));
    EXPECT_TRUE(std::filesystem::exists("/etc/dovecot/conf.d/90-tamrel-quota.conf"));
    // doveconf reads the whole configuration, so this also catches a snippet that does not parse
    // in its place.
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
    EXPECT_THAT(argsOf(systemctlSince()), Contains("restart dovecot"));
}

TEST_F(RolesApiTest, OneQuicRuleHoweverOftenTheRoleIsApplied) {
    // The chain has to exist before the role is applied, as the QUIC rule is expected inside it.
    // Its accept policy leaves the sandbox's traffic alone.
    shell(
        "nft add table inet filter && nft add chain inet filter input "
        "'{ type filter hook input priority 0; policy accept; }'");
    const std::string own = "# the operator's own HTTP/3 settings\n";
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/conf.d/http3.conf", own, 0644));

    // Three rounds, because a rule added without looking would be counted three times below, and a
    // settings file written without looking would lose the operator's text.
    for (int round = 0; round < 3; ++round) ASSERT_EQ(apply("web").status, 200);
    EXPECT_EQ(fileText("/etc/nginx/conf.d/http3.conf"), own);
    CommandResult chain = runShell("nft list chain inet filter input");
    EXPECT_EQ(runShell("nft list chain inet filter input | grep -c 'udp dport 443'").output, "1\n")
        << chain.output;
    EXPECT_THAT(
        chain.output,
        HasSubstr("udp dport 443 accept comment \"QUIC/HTTP3 - Schnelles Webprotokoll (UDP)\""));
    std::string saved = fileText("/etc/nftables.conf");
    // The saved file flushes before it defines the table, so loading it replaces the rules in
    // force and does not add a second copy of them.
    EXPECT_TRUE(saved.starts_with("#!/usr/sbin/nft -f\nflush ruleset\n\ntable inet filter {"))
        << saved;
    EXPECT_THAT(saved, HasSubstr("udp dport 443 accept"));
    // SetUp undoes neither the table nor the settings file, so the test removes both itself.
    shell("nft delete table inet filter; rm -f /etc/nginx/conf.d/http3.conf");
}

}  // namespace
}  // namespace tamrel::test

// GET /api/v1/nginx/test and POST /api/v1/nginx/reload through the running agent, against real
// nginx behind the sandbox's systemctl.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Ownership is compared by user and group name, because the numeric ids useradd hands out are not
// fixed. A default Owner, with empty names and mode 0, stands for a path that could not be looked
// up, so a missing directory fails the comparison and prints as such.
struct Owner {
    std::string user;
    std::string group;
    mode_t mode = 0;
};

// lstat describes the path itself, so a symlink is reported as a link and not as its target. An id
// without a passwd or group entry turns into "?", which keeps an existing path with an unknown
// owner apart from the empty Owner of a missing one.
Owner ownerOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    const passwd* pw = ::getpwuid(st.st_uid);
    const group* gr = ::getgrgid(st.st_gid);
    // The mask drops the file type bits: a directory's st_mode of 040750 becomes 0750, the form
    // the expectations are written in.
    return {pw != nullptr ? pw->pw_name : "?", gr != nullptr ? gr->gr_name : "?",
            st.st_mode & 07777};
}

bool operator==(const Owner& a, const Owner& b) {
    return a.user == b.user && a.group == b.group && a.mode == b.mode;
}

// googletest finds this through argument-dependent lookup when a comparison fails, and then prints
// root:alice 750 instead of the raw bytes of the struct.
void PrintTo(const Owner& o, std::ostream* os) {
    *os << o.user << ":" << o.group << " " << std::oct << o.mode;
}

// One nginx, one set of customers and one agent are shared by these tests. Each nginx -t reads the
// whole of sites-enabled, so a refused vhost left behind by one test would fail the passing checks
// of the next; a test that writes such a file removes it again.
class NginxRoutes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("systemctl start nginx");
        // useradd only records the home path here. The directory is made by install below, which
        // also sets its owner and relies on useradd giving each user a group of the same name.
        shell("useradd --no-create-home --home-dir /var/www/customers/alice alice");
        shell("useradd --no-create-home --home-dir /var/www/customers/mallory mallory");
        shell("install -d -o alice -g alice /var/www/customers/alice");
        // A customer can place links in their own tree; one pointing at /etc must not make the
        // agent hand a directory there to the customer.
        shell("install -d -o mallory -g mallory /var/www/customers/mallory");
        // Through this link .../mallory/escape/mallory-logs is /etc/mallory-logs, the path the
        // first test checks for.
        shell("ln -s /etc /var/www/customers/mallory/escape");
        startAgent();
    }
};

// nginx -t opens the log files and fails when their directory is missing, so the route has to make
// the directories before it runs the test. The vhost holds one log path of each kind: a customer's
// log directory, a path elsewhere, a commented line inside a customer's tree, and off and
// /dev/null, which need no directory.
TEST_F(NginxRoutes, TestCreatesMissingLogDirectoriesFirst) {
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/sites-enabled/example.org.conf", R"(server {
    listen 127.0.0.1:8090;
    server_name example.org;
    access_log /var/log/tamrel-sites/alice/example.org.access.log combined;
    error_log /var/log/tamrel-sites/alice/example.org.error.log;
    # access_log /var/www/customers/alice/commented/example.org.log;
    location /quiet {
        access_log off;
        error_log /dev/null;
    }
    location /elsewhere {
        access_log /srv/logs/example.org.log;
    }
}
)",
                                    0644));
    HttpClient client(agent->baseUrl(), agent->token());

    HttpResponse r = client.get("/api/v1/nginx/test");

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"data":{"valid":true},"error":null,"message":"Nginx configuration is valid"})");
    // The directory stays root's, and mode 0750 lets alice's group enter and read it but not
    // create or replace anything there.
    EXPECT_EQ(ownerOf("/var/log/tamrel-sites/alice"), (Owner{"root", "alice", 0750}));
    EXPECT_EQ(ownerOf("/srv/logs"), (Owner{"root", "root", 0750}));
    // This path stands only on a commented line and lies inside a customer's tree; either is
    // reason enough to make nothing.
    EXPECT_FALSE(stdfs::exists("/var/www/customers/alice/commented"));

    // Nothing is made inside a customer's tree, where a link could lead root anywhere: nginx then
    // refuses the log it cannot open.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/sites-enabled/trick.conf", R"(server {
    listen 127.0.0.1:8091;
    access_log /var/www/customers/mallory/escape/mallory-logs/x.log;
}
)",
                                    0644));
    // The 422 comes from nginx itself: it follows the link, finds no mallory-logs under /etc and
    // cannot open x.log.
    EXPECT_EQ(client.get("/api/v1/nginx/test").status, 422);
    EXPECT_FALSE(stdfs::exists("/etc/mallory-logs"));
    shell("rm /etc/nginx/sites-enabled/trick.conf");
}

TEST_F(NginxRoutes, ReloadTestsThenRunsTheConfiguredCommand) {
    HttpClient client(agent->baseUrl(), agent->token());
    // The record of systemctl calls grows over the whole suite, so this count marks where the
    // test's own calls begin.
    size_t calls = systemctlCalls().size();

    HttpResponse r = client.post("/api/v1/nginx/reload");

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Nginx reloaded successfully"})");
    EXPECT_THAT(callsSince(calls), Contains("reload nginx"));
    EXPECT_TRUE(agent->waitForLog("nginx reloaded successfully"));
}

// Both routes run the same nginx test, and the reload route stops there when it fails. Hence the
// same status, message and error prefix from both, and no reload among the systemctl calls.
TEST_F(NginxRoutes, BrokenVhostAnswers422AndIsNotReloaded) {
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/sites-enabled/broken.conf",
                                    "server { no_such_directive on; }\n", 0644));
    HttpClient client(agent->baseUrl(), agent->token());
    size_t calls = systemctlCalls().size();

    HttpResponse test = client.get("/api/v1/nginx/test");
    HttpResponse reload = client.post("/api/v1/nginx/reload");
    // Removed once both answers are in and before any of them is checked, so a failing check
    // cannot leave the file to the tests that share this nginx.
    stdfs::remove("/etc/nginx/sites-enabled/broken.conf");

    EXPECT_EQ(test.status, 422);
    Json body = test.json();
    EXPECT_EQ(body["data"], (Json{{"valid", false}}));
    EXPECT_THAT(body["error"].get<std::string>(), StartsWith("nginx -t: exit status 1: "));
    EXPECT_THAT(body["error"].get<std::string>(), ::testing::HasSubstr("no_such_directive"));
    EXPECT_EQ(body["message"], "Nginx configuration test failed");

    EXPECT_EQ(reload.status, 422);
    EXPECT_EQ(reload.json()["data"], nullptr);
    EXPECT_THAT(reload.json()["error"].get<std::string>(), StartsWith("nginx -t: exit status 1: "));
    EXPECT_EQ(reload.json()["message"], "Nginx configuration test failed");
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
    EXPECT_TRUE(agent->waitForLog("nginx config test failed"));
    EXPECT_TRUE(agent->waitForLog("nginx config test failed before reload"));
}

// The command comes from the agent's environment, so this test starts a second agent with its own.
// A value of blanks and a tab counts as empty, and the 500 sets this failure apart from the 422 of
// a failed nginx test.
TEST_F(NginxRoutes, BlankReloadCommandFailsAfterAPassingTest) {
    AgentProcess blank;
    ASSERT_TRUE(blank.start({.env = {{"NGINX_RELOAD_CMD", " \t "}}}));
    HttpClient client(blank.baseUrl(), blank.token());

    HttpResponse r = client.post("/api/v1/nginx/reload");

    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(
        r.body,
        R"({"data":null,"error":"nginx reload command is empty","message":"Nginx reload failed"})");
}

// A take-up by the unit reloads through systemctl, whatever the configured reload command.
TEST_F(NginxRoutes, TakeUpByTheUnitTestsThenReloadsThroughSystemctl) {
    // takeUp is called in the test's own process here, without the agent and its routes.
    size_t calls = systemctlCalls().size();
    EXPECT_TRUE(nginx::takeUp({.by = nginx::Reload::unit}));
    EXPECT_THAT(callsSince(calls), ::testing::ElementsAre("reload nginx"));

    injectSystemctlFailure("reload nginx");
    auto failed = nginx::takeUp({.by = nginx::Reload::unit});
    // Lifted before the assertion, which leaves the test when it fails and would otherwise keep
    // nginx reloads failing for the tests after it.
    stdfs::remove(systemctlFailPath);
    ASSERT_FALSE(failed);
    // The step tells callers that the configuration passed the test and only the unit refused.
    EXPECT_EQ(failed.error().step, ServiceRefusal::Step::reload);
    EXPECT_EQ(failed.error().error.text(),
              "systemctl reload nginx: exit status 1: Job for nginx.service failed (injected).");
}

// Vhost changes that wait at the same time share nginx's test and reload, yet each gets its own
// verdict: the one whose file nginx refuses is put back alone and the others are taken up.
TEST_F(NginxRoutes, ChangesWaitingTogetherShareATestAndKeepTheirOwnVerdicts) {
    const std::string dir = "/etc/nginx/sites-enabled/";
    // The path is listed in files so that a refusal can put it back, and it is written only when
    // applyChange runs the inner lambda. Writing it earlier would put the new text on disk before
    // the change has its turn.
    auto sharedChange = [](const std::string& file, const std::string& text) {
        return nginx::applyChange(
            {.reload = {.by = nginx::Reload::shared, .command = "systemctl reload nginx"},
             .files = {file}},
            writing([&] { return fs::writeFileAtomic(file, text, 0644); }));
    };
    // Each thread writes the verdict of its own element only, and the test reads them after the
    // threads are joined, so no lock is needed. The vector must not grow once the threads hold
    // references into it.
    struct Change {
        std::string file;
        std::string text;
        std::expected<nginx::Applied, ServiceRefusal> verdict;
    };
    std::vector<Change> changes;
    for (int i = 0; i < 4; ++i) {
        changes.push_back({dir + "shared-" + std::to_string(i) + ".conf",
                           "server { listen 80; server_name shared" + std::to_string(i) +
                               ".test; return 204; }\n"});
    }
    changes[2].text = "server { listen 80; server_name shared2.test; no_such_directive on; }\n";
    {
        // A change held open keeps the four from writing until all of them wait.
        std::latch inside(1);
        // The first latch says that the holder is inside its change, the second lets it leave.
        std::latch release(1);
        std::jthread holder([&] {
            (void)nginx::applyChange({}, [&] {
                inside.count_down();
                release.wait();
                return Result<ChangeMade>(ChangeMade::nothing);
            });
        });
        // Without this wait one of the four could get its turn before the holder and be tested
        // alone.
        inside.wait();
        // Declared after the latches and the holder, so it is destroyed first: the end of the
        // block joins the four threads, then the holder, and only then do the latches go.
        std::vector<std::jthread> threads;
        for (Change& change : changes) {
            threads.emplace_back([&change, &sharedChange] {
                change.verdict = sharedChange(change.file, change.text);
            });
        }
        // An expectation and not an assertion, because the release below must run even after a
        // timeout. Leaving the block early would join a holder that still waits for its latch, and
        // the test would never end.
        EXPECT_TRUE(
            wait::until(std::chrono::minutes(2), [] { return nginx::changesWaiting() == 4; }));
        release.count_down();
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        // Only shared-2.conf has the unknown directive. nginx names that file in its message,
        // which is what ties the refusal to this one change.
        if (i == 2) {
            ASSERT_FALSE(changes[i].verdict);
            EXPECT_EQ(changes[i].verdict.error().step, ServiceRefusal::Step::check);
            EXPECT_THAT(changes[i].verdict.error().said,
                        HasSubstr("unknown directive \"no_such_directive\" in " + changes[i].file));
            EXPECT_FALSE(stdfs::exists(changes[i].file));
        } else {
            // The streamed error is evaluated only when the expectation fails, so it is not read
            // from a verdict that holds a value.
            EXPECT_TRUE(changes[i].verdict) << changes[i].verdict.error().said;
            EXPECT_TRUE(stdfs::exists(changes[i].file));
        }
    }
    EXPECT_EQ(runShell("nginx -t").status, 0);
    // A refusal that names none of the waiting files refuses them all, each put back.
    shell("echo 'server { listen 80; server_name broken.test; no_such_directive on; }' >" + dir +
          "broken.conf");
    // This file is valid. The test fails over broken.conf, which belongs to no waiting change, so
    // the blame cannot be placed and the new file is taken back as well.
    const std::string file = dir + "shared-refused.conf";
    auto refused = sharedChange(file, "server { listen 80; server_name r.test; }\n");
    stdfs::remove(dir + "broken.conf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, ServiceRefusal::Step::check);
    EXPECT_FALSE(stdfs::exists(file));
    // shared-2.conf is already gone; remove returns false for a missing path and does not throw.
    for (const Change& change : changes) stdfs::remove(change.file);
    EXPECT_EQ(runShell("nginx -t").status, 0);
}

}  // namespace
}  // namespace tamrel::test

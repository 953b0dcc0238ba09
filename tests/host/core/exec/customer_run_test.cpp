// Customer commands through the one runner: they run as the customer in a scope of the
// customer's slice (the sandbox's systemd-run and systemctl fakes keep scopes as cgroups), with a
// service's limits and without the agent's secrets, and nothing they start outlives them.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/read_file.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* user = "web-1";
const std::string slicePath = R"(/tamrel.slice/tamrel-web\x2d1.slice/tamrel-cmd-)";

bool alive(pid_t pid) {
    auto stat = fs::readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat && stat->find(") Z ") == std::string::npos;
}

class CustomerRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /var/www/customers && groupadd -r extra && useradd -r -s /bin/sh -m -d "
            "/var/www/customers/web-1 -G extra web-1");
        // The agent's own service limit and configuration, which must not reach the customer.
        rlimit many{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &many), 0);
        many.rlim_cur = many.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &many), 0);
        ASSERT_GT(many.rlim_cur, 1024u);
        ::setenv("AGENT_TOKEN", "agent-secret-token", 1);
    }
    void SetUp() override {
        if (!fs::readFile("/run/sandbox/cgroup"))
            GTEST_SKIP() << "no cgroup v2 tree to place scopes in";
    }
};

TEST_F(CustomerRunTest, RunsAsTheCustomerInItsSliceWithAServicesLimits) {
    auto ran = exec::runAsCustomer(
        {.user = user, .workDir = "/var/www/customers/web-1", .env = {"EXTRA=given"}},
        {"sh", "-c",
         "id -un; id -Gn; ulimit -n; pwd; echo $HOME $USER $EXTRA; "
         "echo token=$AGENT_TOKEN; grep ^0:: /proc/self/cgroup"});
    ASSERT_TRUE(ran) << ran.error().text();
    ASSERT_TRUE(ran->ok()) << ran->err;
    EXPECT_THAT(ran->out, HasSubstr("web-1\nweb-1 extra\n1024\n/var/www/customers/web-1\n"
                                    "/var/www/customers/web-1 web-1 given\ntoken=\n0::/"));
    // In the sandbox's own part of the tree, below the customer's slice.
    EXPECT_THAT(ran->out, HasSubstr(slicePath));

    auto root = exec::runAsCustomer({.user = "root"}, {"true"});
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().text(), "run as customer: root refused");
    auto ghost = exec::runAsCustomer({.user = "ghost"}, {"true"});
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error().text(), "lookup user ghost: unknown user ghost");
}

// A child that leaves the process group (setsid) dies with the command, however the command
// ended: at its deadline, at the request's stop, or by itself.
TEST_F(CustomerRunTest, NothingItStartedOutlivesIt) {
    const std::string spawn =
        "setsid sh -c 'echo $$ > /tmp/detached.pid; exec sleep 600' </dev/null >/dev/null 2>&1 &"
        " while [ ! -s /tmp/detached.pid ]; do sleep 0.05; done; ";
    struct Case {
        const char* name;
        const char* rest;  // what the command does once its detached child runs
        bool stop;         // the request stops it
        bool deadline;
    };
    const Case cases[] = {
        {"deadline", "sleep 600", false, true},
        {"stop", "sleep 600", true, false},
        {"ends by itself", "exit 0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("/tmp/detached.pid");
        std::stop_source stop;
        std::atomic<bool> done = false;
        // The stop comes once the detached child runs.
        std::jthread stopper([&] {
            while (!done && !std::filesystem::exists("/tmp/detached.pid")) {
                std::this_thread::sleep_for(10ms);
            }
            if (c.stop) stop.request_stop();
        });
        exec::RunOptions options{.stop = stop.get_token()};
        if (c.deadline) options.deadline = std::chrono::steady_clock::now() + 5s;
        auto ran = exec::runAsCustomer({.user = user}, {"sh", "-c", spawn + c.rest}, options);
        done = true;
        stopper.join();
        ASSERT_TRUE(ran) << ran.error().text();
        EXPECT_EQ(ran->timedOut, c.deadline);
        EXPECT_EQ(ran->cancelled, c.stop);

        pid_t child = std::stoi(fileText("/tmp/detached.pid"));
        for (int i = 0; i < 6000 && alive(child); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(alive(child)) << "detached child " << child << " still runs";
    }
    // The emptied scopes are gone from the slice.
    std::string cgroup = fileText("/run/sandbox/cgroup");
    cgroup.erase(cgroup.find_last_not_of('\n') + 1);
    std::string slice = cgroup + R"(/tamrel.slice/tamrel-web\x2d1.slice)";
    for (const auto& entry : std::filesystem::directory_iterator(slice)) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

}  // namespace
}  // namespace tamrel::test

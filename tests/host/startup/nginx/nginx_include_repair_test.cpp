// The agent run as "nginx-ensure-includes", by hand and through the APT hook it installs, on an
// nginx.conf that lost its vhost include; and its wait for another writer's nginx.conf lock.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/apt/apt_paths.hpp"
#include "core/exec/run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/wait/wait_until.hpp"
#include "host_paths.hpp"
#include "startup/nginx/nginx_apt_hook.hpp"
#include "startup/nginx/nginx_vhost_includes.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs the agent binary as a child process on the host's own /etc/nginx and judges it by the files
// it leaves behind. The fixture keeps the nginx.conf text read before the first test, and its
// SetUp writes that text back and removes the bridge file and the backup. Each test then deletes
// include lines and starts the repair, either directly or through the command APT reports for the
// installed hook. The last test holds the nginx.conf lock itself, to show that the repair waits in
// the kernel and finishes after the release.
constexpr const char* nginxConf = "/etc/nginx/nginx.conf";
constexpr const char* sitesInclude = "\tinclude /etc/nginx/sites-enabled/*;\n";
constexpr const char* confDInclude = "\tinclude /etc/nginx/conf.d/*.conf;\n";

// Erases the first match alone. The line has to match to the byte, leading tab and newline
// included. When it is absent the expectation fails and the text comes back whole, because erase
// at npos would throw.
std::string without(std::string text, const std::string& line) {
    size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
}

// Resolved to an absolute path without symlinks, and compared below with the path inside the
// installed hook. canonical throws when the binary does not exist.
std::string agentExe() {
    return std::filesystem::canonical(agentBinaryPath).string();
}

// A run that gives no result becomes -1, so it cannot pass for the exit code 0 the tests expect.
int runRepair() {
    auto run = exec::run({agentExe(), "nginx-ensure-includes"}, {.capture = exec::Capture::none});
    return run ? run->exitCode : -1;
}

// The paths below /etc/nginx and /etc/apt whose state differs between two readings.
std::vector<std::string> changedSince(const std::map<std::string, std::string>& before) {
    std::map<std::string, std::string> after = hostState({"/etc/nginx", "/etc/apt"});
    std::vector<std::string> changed;
    // Two passes: this one finds paths that are new or whose state differs, the second finds paths
    // that are gone. No path can be listed twice, as the second pass takes just those missing from
    // `after`. Removed paths come last, so the result is in sorted order when nothing was removed.
    for (const auto& [path, state] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != state) changed.push_back(path);
    }
    for (const auto& [path, state] : before) {
        if (!after.contains(path)) changed.push_back(path);
    }
    return changed;
}

// The command of the agent's hook as APT reads it from its configuration.
std::string hookCommandFromApt() {
    CommandResult dump = runShell("apt-config dump");
    EXPECT_EQ(dump.status, 0) << dump.output;
    std::istringstream lines(dump.output);
    const std::string prefix = "DPkg::Post-Invoke:: \"";
    for (std::string line; std::getline(lines, line);) {
        // A matching line reads: DPkg::Post-Invoke:: "command"; and the 21 characters of the
        // prefix and the closing quote and semicolon are cut off. Other packages may have
        // Post-Invoke entries too, so the subcommand's name picks out the agent's.
        if (line.starts_with(prefix) && line.find("nginx-ensure-includes") != std::string::npos &&
            line.ends_with("\";")) {
            return line.substr(prefix.size(), line.size() - prefix.size() - 2);
        }
    }
    ADD_FAILURE() << "no hook in apt-config dump:\n" << dump.output;
    return "";
}

class NginxIncludeRepair : public ::testing::Test {
  protected:
    // Read once, before a test has altered the file; reading it in SetUp would pick up the
    // previous test's broken text.
    static void SetUpTestSuite() { stock = fileText(nginxConf); }
    void SetUp() override {
        ASSERT_TRUE(fs::writeFileAtomic(nginxConf, stock, 0644));
        shell(std::string("rm -f /etc/nginx/nginx.conf.tamrel-bak ") +
              nginx::sitesEnabledIncludeConf());
    }
    static inline std::string stock;
};

TEST_F(NginxIncludeRepair, RestoresTheIncludeOrTheBridgeAndNothingElse) {
    const std::string bridge = nginx::sitesEnabledIncludeConf();
    struct Case {
        const char* name;
        std::string broken;
        std::string repaired;
        std::vector<std::string> changed;
    };
    const std::string noSites = without(stock, sitesInclude);
    const std::string neither = without(noSites, confDInclude);
    // The restored line goes directly below "http {", whose text with its newline is 7 characters
    // long. It is indented by four blanks, unlike the tab of the stock line that was removed, so
    // the repaired file is not equal to noSites.
    const std::string withConfD = [&] {
        std::string t = neither;
        t.insert(t.find("http {\n") + 7, "    include /etc/nginx/conf.d/*.conf;\n");
        return t;
    }();
    // With conf.d still included, the bridge file is enough and nginx.conf must stay untouched.
    // With neither include the bridge would not be loaded, so nginx.conf has to change as well,
    // and that brings the backup.
    const std::vector<Case> cases = {
        {"sites-enabled include removed: the bridge", noSites, noSites, {bridge}},
        {"both includes removed: conf.d included again, and the bridge",
         neither,
         withConfD,
         {bridge, nginxConf, "/etc/nginx/nginx.conf.tamrel-bak"}},
    };
    // The first run installs the hook; the cases below start with it in place.
    ASSERT_EQ(runRepair(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp once per test, not per case. Without this call the second case
        // would start with the first one's bridge in place and the bridge would not count as
        // changed.
        SetUp();
        ASSERT_TRUE(fs::writeFileAtomic(nginxConf, c.broken, 0644));
        // Taken after the breakage is written, so the difference holds the repair's own changes
        // and not the test's.
        auto before = hostState({"/etc/nginx", "/etc/apt"});

        EXPECT_EQ(runRepair(), 0);

        EXPECT_EQ(fileText(nginxConf), c.repaired);
        EXPECT_EQ(fileText(bridge), startup::sitesEnabledBridgeText());
        std::vector<std::string> want = c.changed;
        std::sort(want.begin(), want.end());
        EXPECT_THAT(changedSince(before), ElementsAreArray(want));
        // The backup holds the text from before the repair, which is the broken one and not the
        // stock one.
        if (c.broken != c.repaired) {
            EXPECT_EQ(fileText("/etc/nginx/nginx.conf.tamrel-bak"), c.broken);
        }
        auto tested = nginx::test().check();
        EXPECT_TRUE(tested) << (tested ? "" : tested.error().text());
    }
}

TEST_F(NginxIncludeRepair, AptHookIsAcceptedAndRepairsTheSameBreakage) {
    ASSERT_EQ(runRepair(), 0);
    EXPECT_EQ(fileText(apt::nginxIncludesHook()), startup::nginxAptHookText(agentExe()));
    EXPECT_EQ(modeOf(apt::nginxIncludesHook()), 0644);
    const std::string command = hookCommandFromApt();
    EXPECT_THAT(command, HasSubstr(agentExe() + " nginx-ensure-includes || true"));

    const std::string broken = without(stock, sitesInclude);
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, broken, 0644));
    // Run through a shell, as APT does with its hooks, and with a plain system PATH.
    auto run = exec::run({"/bin/sh", "-c", command},
                         {.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                          .capture = exec::Capture::combined});
    ASSERT_TRUE(run);
    // The command ends in "|| true", so exit code 0 does not show that the repair worked; the two
    // file checks below do.
    EXPECT_EQ(run->exitCode, 0) << run->out;
    EXPECT_EQ(fileText(nginxConf), broken);
    EXPECT_EQ(fileText(nginx::sitesEnabledIncludeConf()), startup::sitesEnabledBridgeText());
}

// True when /proc/locks shows a process waiting for a flock on the inode `ino`.
bool flockWaiterOn(ino_t ino) {
    std::istringstream locks(fileText("/proc/locks"));
    // The inode is the last part of the major:minor:inode field. The colon and the blank around it
    // keep 567 from matching 1567 or 5678. A waiting process is marked by the arrow before FLOCK.
    const std::string inode = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(NginxIncludeRepair, WaitsWhileAnotherWriterHoldsTheLock) {
    const std::string broken = without(stock, sitesInclude);
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, broken, 0644));
    // An optional, so that the lock can be released at a chosen point by reset() and not at the
    // end of the scope.
    std::optional<nginx::ConfLock> held;
    {
        auto taken = nginx::lockConf();
        ASSERT_TRUE(taken) << taken.error().text();
        held.emplace(std::move(*taken));
    }
    struct stat st {};
    ASSERT_EQ(::stat(nginx::confLockPath, &st), 0);

    // The async policy starts the thread at once; a deferred call would not run before get(), and
    // no waiter would ever show up.
    std::future<int> repair = std::async(std::launch::async, runRepair);
    // The missing bridge below means something only once the child is known to be blocked on the
    // lock. Before that it could just as well be still starting.
    ASSERT_TRUE(wait::until(60s, [&] { return flockWaiterOn(st.st_ino); }));
    EXPECT_EQ(repair.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(std::filesystem::exists(nginx::sitesEnabledIncludeConf()));

    held.reset();
    EXPECT_EQ(repair.get(), 0);
    EXPECT_EQ(fileText(nginx::sitesEnabledIncludeConf()), startup::sitesEnabledBridgeText());
}

}  // namespace
}  // namespace tamrel::test

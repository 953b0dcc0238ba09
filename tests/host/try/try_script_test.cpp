// scripts/try as a newcomer runs it: the printed commands create a PHP site through the agent and
// fetch its page through the published web port; Ctrl-C, or SIGTERM to the script alone, ends
// everything the script started.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/wait/wait_until.hpp"
#include "host_paths.hpp"
#include "startup/vhosts/nginx_server_header.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* bannerEnd = "Ctrl-C ends the agent and its sandbox.";

// scripts/try started in a process group of its own, as a shell starts a foreground job, with
// its output collected by a reader thread.
class TryScript {
  public:
    TryScript() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, sourceDirPath);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        // The agent the test's own build made: the tree is read-only here.
        std::string build = std::filesystem::path(agentBinaryPath).parent_path();
        ::setenv("BUILD_DIR", build.c_str(), 1);
        ::setenv("SKIP_BUILD", "1", 1);
        char script[] = "scripts/try";
        char* argv[] = {script, nullptr};
        if (::posix_spawn(&pid_, script, &actions, &attr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { read(fd); });
    }

    // A script that did not end takes its whole job along, the sandbox included.
    ~TryScript() {
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    bool started() const { return pid_ > 0; }

    // Everything printed so far, once `text` is in it or the script's output has ended. The
    // bound only stops a hung script.
    std::string waitFor(const std::string& text) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5min,
                          [&] { return ended_ || output_.find(text) != std::string::npos; });
        return output_;
    }

    // Ctrl-C: SIGINT to the whole foreground job.
    void interrupt() const { ::kill(-pid_, SIGINT); }
    // SIGTERM to the script alone.
    void terminate() const { ::kill(pid_, SIGTERM); }

    // The script's exit status (128 + N when ended by signal N) once it has ended and nothing
    // it started holds its output any longer; -1 when that does not happen.
    int waitExit() {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 5min, [&] { return ended_; })) return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

  private:
    void read(int fd) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            std::lock_guard lock(mutex_);
            output_.append(buf, static_cast<size_t>(n));
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
};

// What outlives a process tree: processes (a network namespace lives as long as one of its
// processes, or a mount of it) and mounts.
struct Leftovers {
    std::set<std::string> processes;
    std::string mounts;

    static Leftovers now() {
        Leftovers l;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") == std::string::npos) {
                auto cmd = fs::readFile("/proc/" + name + "/cmdline").value_or("");
                std::replace(cmd.begin(), cmd.end(), '\0', ' ');
                l.processes.insert(name + " " + cmd);
            }
        }
        l.mounts = fs::readFile("/proc/self/mountinfo").value_or("");
        return l;
    }
};

// The curl commands of the banner, in order, without the "Try:" label.
std::vector<std::string> printedCommands(const std::string& banner) {
    std::vector<std::string> commands;
    static const std::regex line(R"(^\s+(?:Try:\s+)?(curl .*)$)");
    std::istringstream in(banner);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) commands.push_back(m[1]);
    }
    return commands;
}

// Warnings and errors the agent logged before it listened, but the downloads the sandbox's
// network cannot make.
std::vector<std::string> startupWarnings(const std::string& output) {
    std::vector<std::string> warnings;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.find("agent listening") != std::string::npos) break;
        bool warning = line.find(R"("level":"WARN")") != std::string::npos ||
                       line.find(R"("level":"ERROR")") != std::string::npos;
        // Without the headers-more module on this host, the sandbox's recorded install leaves a
        // drop-in nginx refuses.
        bool noHeadersModule =
            line.find("ensureNginxServerHeaderHidden: nginx -t failed") != std::string::npos &&
            !host::isDpkgInstalled(startup::headersMorePackage);
        // A sandbox has no authorized key, so password logins stay and every start says so.
        bool keyless = line.find("ensureSSHPasswordAuthHardening: password auth left ENABLED") !=
                       std::string::npos;
        // The sandbox reaches neither the country database's source nor the vendors' keys (the
        // PHP repository's among them), nor wp-cli's pinned file, nor Composer's published digest.
        bool offline = line.find("geoip country db: download failed") != std::string::npos ||
                       line.find("upstream-repos: key fetch failed") != std::string::npos ||
                       line.find("hardening: Orvek GPG key download failed") != std::string::npos ||
                       line.find("failed to download wp-cli") != std::string::npos ||
                       line.find("failed to read composer installer digest") != std::string::npos;
        // The site tools that every start of a web server looks for; and Roundcube, installed on
        // the test host, without the panel environment that names the panel's address.
        bool toolMissing =
            line.find("external tool missing — installing") != std::string::npos ||
            line.find("ensureRoundcubePassword: PANEL_BASE_URL unknown") != std::string::npos;
        if (warning && !noHeadersModule && !keyless && !offline && !toolMissing) {
            warnings.push_back(line);
        }
    }
    return warnings;
}

void expectNothingLeft(const Leftovers& before, TryScript& script) {
    Leftovers after = Leftovers::now();
    EXPECT_EQ(after.processes, before.processes) << script.output();
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_NE(runShell("curl -s http://127.0.0.1:50080/").status, 0);  // forwarders gone
}

TEST(TryScript, PrintedCommandsServeAPhpSiteAndCtrlCEndsEverything) {
    Leftovers before = Leftovers::now();
    TryScript script;
    ASSERT_TRUE(script.started());
    std::string output = script.waitFor(bannerEnd);
    ASSERT_THAT(output, HasSubstr(bannerEnd));
    EXPECT_THAT(startupWarnings(output), ::testing::IsEmpty());
    EXPECT_THAT(output, HasSubstr(R"(roles "web"; running there: nginx PHP-FPM MariaDB)"));
    EXPECT_THAT(output, HasSubstr(R"(Routes: README.md, "Routes" under "Try it".)"));

    // Health, version, site creation, the PHP page through the file manager, the page.
    std::vector<std::string> commands = printedCommands(output);
    ASSERT_EQ(commands.size(), 5u) << output;
    const char* answers[] = {R"("status":"ok")", R"("version":")", "Site created successfully",
                             R"("message":"OK")", ""};
    for (size_t i = 0; i < 4; ++i) {
        CommandResult r = runShell(commands[i] + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << commands[i];
        EXPECT_THAT(r.output, HasSubstr(answers[i])) << commands[i];
    }
    EXPECT_THAT(commands[4], HasSubstr("--resolve demo.example:50080:127.0.0.1"));
    // nginx's workers take up the new vhost a moment after the reload has been asked for; until
    // then the default server answers 404.
    static const std::regex hello("Hello from PHP 8\\.2\\.[0-9]+ as demo\n");
    CommandResult page;
    wait::until(std::chrono::seconds(120), [&] {
        page = runShell(commands[4] + " 2>/dev/null");
        return std::regex_match(page.output, hello);
    });
    EXPECT_EQ(page.status, 0);
    EXPECT_THAT(page.output, MatchesRegex("Hello from PHP 8\\.2\\.[0-9]+ as demo\n"));

    script.interrupt();
    EXPECT_EQ(script.waitExit(), 0) << script.output();
    EXPECT_THAT(script.output(), HasSubstr("agent stopped gracefully"));
    expectNothingLeft(before, script);
}

TEST(TryScript, SigtermToTheScriptAloneEndsEverything) {
    Leftovers before = Leftovers::now();
    TryScript script;
    ASSERT_TRUE(script.started());
    ASSERT_THAT(script.waitFor(bannerEnd), HasSubstr(bannerEnd));
    script.terminate();
    EXPECT_EQ(script.waitExit(), 0) << script.output();
    EXPECT_THAT(script.output(), HasSubstr("agent stopped gracefully"));
    expectNothingLeft(before, script);
}

}  // namespace
}  // namespace tamrel::test

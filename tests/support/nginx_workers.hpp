#pragma once

// nginx as the tests read it: its verdict on the configuration a change left, and its worker
// processes, for tests that read nginx's answers after a reload.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

// nginx's own "nginx -t" accepts the configuration as it stands; its message fails the test
// where it does not.
inline void expectNginxAccepts() {
    CommandResult tested = runShell("nginx -t");
    EXPECT_EQ(tested.status, 0) << tested.output;
}

// When each of nginx's worker processes started, in clock ticks since boot, by process id.
inline std::map<int, unsigned long long> nginxWorkerStarts() {
    std::map<int, unsigned long long> starts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::ranges::all_of(name, ::isdigit)) continue;
        std::string cmdline = fileText(entry.path() / "cmdline");
        if (!cmdline.starts_with("nginx: worker process")) continue;
        // Field 22 of stat, counted after the command name's closing parenthesis (field 2).
        std::string stat = fileText(entry.path() / "stat");
        size_t at = stat.rfind(')');
        if (at == std::string::npos) continue;
        std::istringstream fields(stat.substr(at + 1));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i == 22) starts[std::stoi(name)] = std::stoull(field);
        }
    }
    return starts;
}

// After a reload, a worker of the configuration before may still take a connection until it has
// noticed that it is to end, which on a busy machine can be long after a new worker served the
// new configuration. Waits until every worker belongs to the newest generation (started within a
// tenth of a second of the newest one).
inline void waitForOldNginxWorkersToEnd() {
    const unsigned long long tenth = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)) / 10;
    bool settled = wait::until(std::chrono::seconds(120), [&] {
        std::map<int, unsigned long long> starts = nginxWorkerStarts();
        unsigned long long newest = 0;
        for (const auto& [pid, start] : starts) newest = std::max(newest, start);
        return std::ranges::all_of(starts,
                                   [&](const auto& s) { return s.second + tenth >= newest; });
    });
    if (!settled) ADD_FAILURE() << "nginx's workers of an older configuration did not end";
}

// Now, in clock ticks since boot: the unit of a process's start time.
inline unsigned long long ticksSinceBoot() {
    double seconds = 0;
    std::istringstream(fileText("/proc/uptime")) >> seconds;
    return static_cast<unsigned long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// For a test whose answers cannot tell the configurations apart: waits until nginx runs only
// workers started after `since` (ticksSinceBoot() taken before the reload was asked for), of the
// newest generation.
inline void waitForNginxWorkersStartedAfter(unsigned long long since) {
    bool started = wait::until(std::chrono::seconds(120), [&] {
        std::map<int, unsigned long long> starts = nginxWorkerStarts();
        return !starts.empty() &&
               std::ranges::all_of(starts, [&](const auto& s) { return s.second > since; });
    });
    if (!started) ADD_FAILURE() << "nginx runs no workers started after the reload";
    waitForOldNginxWorkersToEnd();
}

}  // namespace tamrel::test

#pragma once

// nginx as the tests read it: its verdict on the configuration a change left, and its worker
// processes, for tests that read nginx's answers after a reload.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <ranges>
#include <sstream>
#include <string>
#include <vector>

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

// One of nginx's processes as /proc shows it.
struct NginxProcess {
    int pid = 0;
    std::string title;                  // "nginx: master process …", "nginx: worker process", …
    unsigned long long startTicks = 0;  // when it started, in clock ticks since boot
    unsigned long long pendingSignals = 0;  // sent to it and not yet taken, one bit per signal
    long waitingIn = -1;                    // the system call it sleeps in; -1 while it runs

    bool isMaster() const { return title.starts_with("nginx: master process"); }
    // A worker that has not been told to end. One that has is titled "… is shutting down" and
    // has closed its listening sockets: it only finishes the requests it holds.
    bool acceptsConnections() const { return title == "nginx: worker process"; }
    bool hasPending(int signal) const { return (pendingSignals >> (signal - 1)) & 1; }
};

// nginx's processes now: its masters and their workers.
inline std::vector<NginxProcess> nginxProcesses() {
    std::vector<NginxProcess> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::ranges::all_of(name, ::isdigit)) continue;
        NginxProcess process{.pid = std::stoi(name)};
        process.title = fileText(entry.path() / "cmdline");
        if (!process.title.starts_with("nginx: ")) continue;
        // nginx writes its title over its arguments and pads it with NULs and spaces.
        process.title.erase(process.title.find_last_not_of(std::string(" \0", 2)) + 1);
        // Field 22 of stat, counted after the command name's closing parenthesis (field 2).
        std::string stat = fileText(entry.path() / "stat");
        size_t at = stat.rfind(')');
        if (at == std::string::npos) continue;  // it ended meanwhile
        std::istringstream fields(stat.substr(at + 1));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i == 22) process.startTicks = std::stoull(field);
        }
        std::istringstream status(fileText(entry.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
                process.pendingSignals |= std::stoull(line.substr(7), nullptr, 16);
            }
        }
        std::string syscall = fileText(entry.path() / "syscall");
        if (!syscall.empty() && std::isdigit(static_cast<unsigned char>(syscall[0]))) {
            process.waitingIn = std::stol(syscall);
        }
        found.push_back(std::move(process));
    }
    return found;
}

// Whether every worker that still accepts connections serves the configuration last loaded: each
// master sleeps with nothing pending, so it has read any configuration it was sent and told the
// workers of the one before to end, and no accepting worker has that word still pending.
inline bool onlyNewestNginxWorkersAccept(const std::vector<NginxProcess>& processes) {
    return std::ranges::all_of(processes, [](const NginxProcess& p) {
        if (p.isMaster()) return p.waitingIn == SYS_rt_sigsuspend && p.pendingSignals == 0;
        return !p.acceptsConnections() || !p.hasPending(SIGQUIT);
    });
}

// nginx's processes, a line each, for a failure message.
inline std::string describeNginxProcesses(const std::vector<NginxProcess>& processes) {
    std::ostringstream text;
    for (const NginxProcess& p : processes) {
        text << "\n  " << p.pid << " \"" << p.title << "\" started at tick " << p.startTicks
             << ", pending signals " << std::hex << p.pendingSignals << std::dec
             << ", sleeping in system call " << p.waitingIn;
    }
    return text.str();
}

// After a reload, a worker of the configuration before may still take a connection until it has
// taken its master's word to end, which on a busy machine can be long after a new worker served
// the new configuration. Waits until no such worker is left to take one. Workers of the
// configuration before that still finish a request (a slow client's) are left to it.
inline void waitForOldNginxWorkersToStopAccepting() {
    if (wait::until(std::chrono::seconds(120),
                    [] { return onlyNewestNginxWorkersAccept(nginxProcesses()); })) {
        return;
    }
    ADD_FAILURE() << "nginx's workers of an older configuration still accept connections:"
                  << describeNginxProcesses(nginxProcesses());
}

// Now, in clock ticks since boot: the unit of a process's start time.
inline unsigned long long ticksSinceBoot() {
    double seconds = 0;
    std::istringstream(fileText("/proc/uptime")) >> seconds;
    return static_cast<unsigned long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// For a test whose answers cannot tell the configurations apart: waits until every worker that
// accepts connections started after `since` (ticksSinceBoot() taken before the reload was asked
// for) and serves the configuration last loaded.
inline void waitForNginxWorkersStartedAfter(unsigned long long since) {
    bool started = wait::until(std::chrono::seconds(120), [&] {
        std::vector<NginxProcess> processes = nginxProcesses();
        auto accepting = processes | std::views::filter(&NginxProcess::acceptsConnections);
        return !std::ranges::empty(accepting) &&
               std::ranges::all_of(accepting,
                                   [&](const NginxProcess& p) { return p.startTicks > since; }) &&
               onlyNewestNginxWorkersAccept(processes);
    });
    if (!started) {
        ADD_FAILURE() << "nginx runs no workers started after the reload alone:"
                      << describeNginxProcesses(nginxProcesses());
    }
}

}  // namespace tamrel::test

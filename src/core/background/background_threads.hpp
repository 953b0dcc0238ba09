#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::background {

// Background work of the process: each piece runs on a std::jthread of its own, kept in one
// process-wide register, so that a test can see it run and stop it. The work is handed the
// thread's stop token and must return soon after a stop is requested.

// Starts `work` under `name` and registers its thread. Threads whose work has returned leave the
// register (joined) here and in running(), so work started per request does not pile up.
void start(std::string_view name, std::function<void(std::stop_token)> work);

// The names of the registered threads whose work has not returned yet, in the order they were
// started.
std::vector<std::string> running();

// Requests every registered thread to stop and empties the register. Each thread whose work
// returns by `deadline` is joined; the names of those whose work has not are returned, and their
// threads are left to end with the process, so work that misses its stop cannot hang the
// process's own stop. Without a deadline every thread is joined.
std::vector<std::string> stopAll(
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool pause(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace tamrel::background

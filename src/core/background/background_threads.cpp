#include "core/background/background_threads.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tamrel::background {

namespace {

struct Registered {
    std::string name;
    std::jthread thread;
};

struct Register {
    std::mutex mutex;
    std::vector<Registered> threads;
};

// Never destroyed while a thread may still use it: a process that ends without stopAll() ends
// its threads with it.
Register& registry() {
    static Register* threads = new Register;
    return *threads;
}

}  // namespace

void start(std::string_view name, std::function<void(std::stop_token)> work) {
    Register& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.threads.push_back({std::string(name), std::jthread(std::move(work))});
}

std::vector<std::string> running() {
    Register& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> names;
    for (const Registered& one : reg.threads) names.push_back(one.name);
    return names;
}

void stopAll() {
    std::vector<Registered> stopping;
    {
        Register& reg = registry();
        std::lock_guard lock(reg.mutex);
        stopping.swap(reg.threads);
    }
    for (Registered& one : stopping) one.thread.request_stop();
    // Joined outside the lock, so work that registers more work cannot deadlock the stop.
    for (Registered& one : stopping) one.thread.join();
}

bool pause(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tamrel::background

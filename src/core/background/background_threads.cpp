#include "core/background/background_threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tamrel::background {

namespace {

struct Registered {
    std::string name;
    // Set by the thread itself as its work returns, so a finished thread can be joined at once.
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
};

struct Register {
    std::mutex mutex;
    std::vector<Registered> threads;
    // Told whenever a thread's work returns, for a stop that waits with a deadline.
    std::mutex endedMutex;
    std::condition_variable ended;
};

// Never destroyed while a thread may still use it: a process that ends without stopAll() ends
// its threads with it.
Register& registry() {
    static Register* threads = new Register;
    return *threads;
}

// Takes the threads whose work has returned out of the register; the caller joins them outside
// the lock, so work that registers more work as it ends cannot deadlock.
std::vector<Registered> takeFinished(Register& reg) {
    std::vector<Registered> finished;
    std::erase_if(reg.threads, [&](Registered& one) {
        if (!one.finished->load()) return false;
        finished.push_back(std::move(one));
        return true;
    });
    return finished;
}

}  // namespace

void start(std::string_view name, std::function<void(std::stop_token)> work) {
    Register& reg = registry();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::vector<Registered> done;
    {
        std::lock_guard lock(reg.mutex);
        done = takeFinished(reg);
        reg.threads.push_back(
            {std::string(name), finished,
             std::jthread([work = std::move(work), finished, &reg](std::stop_token stop) {
                 work(stop);
                 {
                     std::lock_guard ended(reg.endedMutex);
                     finished->store(true);
                 }
                 reg.ended.notify_all();
             })});
    }
    for (Registered& one : done) one.thread.join();
}

std::vector<std::string> running() {
    Register& reg = registry();
    std::vector<std::string> names;
    std::vector<Registered> done;
    {
        std::lock_guard lock(reg.mutex);
        done = takeFinished(reg);
        for (const Registered& one : reg.threads) names.push_back(one.name);
    }
    for (Registered& one : done) one.thread.join();
    return names;
}

std::vector<std::string> stopAll(std::chrono::steady_clock::time_point deadline) {
    Register& reg = registry();
    std::vector<Registered> stopping;
    {
        std::lock_guard lock(reg.mutex);
        stopping.swap(reg.threads);
    }
    for (Registered& one : stopping) one.thread.request_stop();
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        std::unique_lock lock(reg.endedMutex);
        reg.ended.wait_until(lock, deadline, [&] {
            return std::ranges::all_of(stopping,
                                       [](const Registered& one) { return one.finished->load(); });
        });
    }
    // Joined outside the register's lock, so work that registers more work cannot deadlock the
    // stop.
    std::vector<std::string> left;
    for (Registered& one : stopping) {
        if (deadline == std::chrono::steady_clock::time_point::max() || one.finished->load()) {
            one.thread.join();
        } else {
            left.push_back(one.name);
            one.thread.detach();
        }
    }
    return left;
}

bool pause(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tamrel::background

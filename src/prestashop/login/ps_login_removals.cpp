/*
 * Queues written login scripts and unlinks them once their delay is over, from a background thread
 * that runs only while the queue holds something. mutex_ guards the queue and sweeping_, while the
 * unlinking happens outside the lock so that add and pending do not wait for the disk.
 */
#include "prestashop/login/ps_login_removals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/background/background_threads.hpp"
#include "core/log/log.hpp"

namespace tamrel::prestashop {

void PSLoginScriptRemovals::add(fs::UniqueFd dir, std::string name, std::string path) {
    bool startSweeper = false;
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(
            {std::move(dir), std::move(name), std::move(path), Clock::now() + delay_});
        // Set under the same lock as the push, so of two simultaneous calls only one finds false
        // and starts a thread.
        startSweeper = !std::exchange(sweeping_, true);
    }
    if (startSweeper) {
        background::start("prestashop login script removal",
                          [this](std::stop_token stop) { sweep(std::move(stop)); });
    }
}

size_t PSLoginScriptRemovals::removeDue(Clock::time_point now, bool everything) {
    std::vector<Pending> due;
    {
        std::lock_guard lock(mutex_);
        while (!scripts_.empty() && (everything || scripts_.front().due <= now)) {
            due.push_back(std::move(scripts_.front()));
            scripts_.pop_front();
        }
    }
    for (const Pending& script : due) {
        // Gone already is the usual case: the script deletes itself when the link is opened.
        if (::unlinkat(script.dir.get(), script.name.c_str(), 0) == 0) {
            logDebug("prestashop login script removed unused", {{"path", script.path}});
        }
    }
    return due.size();
}

size_t PSLoginScriptRemovals::pending() const {
    std::lock_guard lock(mutex_);
    return scripts_.size();
}

void PSLoginScriptRemovals::sweep(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!scripts_.empty()) {
        const Clock::time_point due = scripts_.front().due;
        // The predicate stays false, so the wait ends at `due` or on a stop request. Scripts added
        // meanwhile fall due no earlier and need no wake-up.
        wake_.wait_until(lock, stop, due, [] { return false; });
        const bool stopping = stop.stop_requested();
        // removeDue locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        removeDue(Clock::now(), stopping);
        lock.lock();
    }
    // Cleared under the lock that saw the queue empty, so a later add finds false and starts a new
    // sweeper.
    sweeping_ = false;
}

PSLoginScriptRemovals& psLoginScriptRemovals() {
    // Never destroyed: the sweeper may still hold it while the process ends.
    static auto* removals = new PSLoginScriptRemovals(psLoginScriptLifetime);
    return *removals;
}

}  // namespace tamrel::prestashop

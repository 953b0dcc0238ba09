#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrel {

// One action run on behalf of every caller waiting for it, such as a service manager's reload
// after several requests each wrote a unit file: a caller that arrives while a run is under way
// waits for the next run, and that one serves every caller that arrived meanwhile. Each caller
// gets the result of a run that started after it called, so whatever it did before calling is
// taken up. Callers that arrive while nothing runs start a run of their own at once.
template <class Result>
class SharedRun {
  public:
    explicit SharedRun(std::function<Result()> action) : action_(std::move(action)) {}

    Result run() {
        std::unique_lock lock(mutex_);
        const std::uint64_t needed = started_ + 1;  // the first run to start after this call
        while (finished_ < needed) {
            if (running_) {
                ++waiting_;
                done_.wait(lock);
                --waiting_;
                continue;
            }
            running_ = true;
            const std::uint64_t run = ++started_;
            lock.unlock();
            std::optional<Result> result;
            try {
                result.emplace(action_());
            } catch (...) {
                lock.lock();
                running_ = false;  // a waiter starts the next run
                done_.notify_all();
                throw;
            }
            lock.lock();
            last_ = std::move(result);
            finished_ = run;
            running_ = false;
            done_.notify_all();
        }
        return *last_;
    }

    // How many callers wait for a run to end, for a caller that lines work up.
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    std::function<Result()> action_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
    std::size_t waiting_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    std::optional<Result> last_;
};

}  // namespace tamrel

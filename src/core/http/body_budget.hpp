#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tamrel::http {

// The memory that request bodies read whole may hold together. A large body takes its share
// before it is read; when the budget is spent it waits for another body to give its share back,
// so parallel large bodies cost the budget, not their number times their size.
class BodyBudget {
  public:
    explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Takes `bytes` (at most the capacity), waiting until `deadline` or the stop; false when
    // they did not come free in time.
    bool take(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
              std::stop_token stop);
    void give(std::size_t bytes);

    std::size_t capacity() const { return capacity_; }

  private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t used_ = 0;
};

// A share of the budget held by one request, given back when the request ends.
class BodyBudgetShare {
  public:
    BodyBudgetShare() = default;
    BodyBudgetShare(BodyBudgetShare&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    BodyBudgetShare& operator=(BodyBudgetShare&&) = delete;
    ~BodyBudgetShare() {
        if (budget_ != nullptr) budget_->give(bytes_);
    }

    std::size_t bytes() const { return bytes_; }
    // Grows the share to `bytes` in all (at most the budget); false when it did not come free
    // by `deadline`.
    bool growTo(BodyBudget& budget, std::size_t bytes,
                std::chrono::steady_clock::time_point deadline, std::stop_token stop);

  private:
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace tamrel::http

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tamrel::mailsvc::groupware {

// A stop token that fires when `parent` fires or when `bound` has passed, whichever comes
// first: for work whose helpers take a stop token but no deadline of their own.
class DeadlineStop {
  public:
    DeadlineStop(std::stop_token parent, std::chrono::milliseconds bound);
    DeadlineStop(const DeadlineStop&) = delete;
    DeadlineStop& operator=(const DeadlineStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  private:
    std::stop_source source_;
    std::chrono::steady_clock::time_point deadline_;
    std::stop_callback<std::function<void()>> parentCallback_;
    std::jthread timer_;
};

}  // namespace tamrel::mailsvc::groupware

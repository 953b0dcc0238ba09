/*
 * Joins two causes of stopping, a parent token and a steady-clock deadline, into one stop source.
 */
#include "mailsvc/groupware/deadline_stop.hpp"

#include <functional>

namespace tamrel::mailsvc::groupware {

DeadlineStop::DeadlineStop(std::stop_token parent, std::chrono::milliseconds bound)
    : deadline_(std::chrono::steady_clock::now() + bound),
      parentCallback_(std::move(parent), std::function<void()>([this] { source_.request_stop(); })),
      timer_([this](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // The predicate is constantly false, so the wait ends only at the deadline or when the
          // jthread's destructor requests a stop; in the second case source_ is left alone.
          if (!wake.wait_until(lock, ended, deadline_, [] { return false; })) {
              if (!ended.stop_requested()) source_.request_stop();
          }
      }) {}

}  // namespace tamrel::mailsvc::groupware

#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/fs/unique_fd.hpp"

namespace tamrel::prestashop {

// The one-time login scripts still waiting for their removal, each with a handle of the
// directory it was written into (opened without following links), so the removal unlinks
// exactly that entry, wherever the customer moves the directory meanwhile and whatever link it
// puts at the old path. One sweeping thread runs while the list holds a script; it ends when the
// list is empty and the next script starts a new one.
class PSLoginScriptRemovals {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PSLoginScriptRemovals(Clock::duration delay) : delay_(delay) {}

    // Puts the script `name` of `dir` on the list, due one delay from now, and starts the sweeper
    // when none runs. `path` names it in log lines.
    void add(fs::UniqueFd dir, std::string name, std::string path);

    // Removes the scripts due at `now` (all of them with `everything`); a script already gone
    // counts as removed. Returns how many left the list.
    size_t removeDue(Clock::time_point now, bool everything = false);

    size_t pending() const;

  private:
    struct Pending {
        fs::UniqueFd dir;
        std::string name;
        std::string path;
        Clock::time_point due;
    };

    // The sweeper: waits for the earliest script's time, removes what is due, and ends once the
    // list is empty. A stop request removes every script still listed at once.
    void sweep(std::stop_token stop);

    const Clock::duration delay_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Pending> scripts_;  // in the order they fall due: every one waits the same delay
    bool sweeping_ = false;
};

// How long an unopened login script stays.
inline constexpr std::chrono::seconds psLoginScriptLifetime{130};

// The process's list.
PSLoginScriptRemovals& psLoginScriptRemovals();

}  // namespace tamrel::prestashop

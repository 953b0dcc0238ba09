#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tamrel {

// Locks by name: operations on one customer or one domain run one at a time while those on
// others go on. A key is held by at most one owner; keys are not re-entrant.
class KeyedLocks {
  public:
    // Holds its keys until it is destroyed.
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

      private:
        friend class KeyedLocks;
        Guard(KeyedLocks* locks, std::vector<std::string> keys)
            : locks_(locks), keys_(std::move(keys)) {}
        KeyedLocks* locks_;
        std::vector<std::string> keys_;
    };

    // Takes every key of `keys` at once, or none: nothing when one of them is held.
    std::optional<Guard> tryLock(std::vector<std::string> keys);

    // Takes `key`, waiting while another owner holds it.
    Guard lock(const std::string& key);

    // Takes `key`, waiting while another owner holds it, but only until `deadline` passes or
    // `stop` is requested: nothing then (the caller tells the two apart by `stop`).
    std::optional<Guard> lockUntil(const std::string& key,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::stop_token stop);

  private:
    void release(const std::vector<std::string>& keys);

    std::mutex mutex_;
    std::condition_variable_any released_;
    std::set<std::string, std::less<>> held_;
};

// The process's locks of hosting customers (keyed by customer name) and of domains (keyed by
// the domain in lower case). Site creation, change and deletion take them.
KeyedLocks& customerLocks();
KeyedLocks& domainLocks();

}  // namespace tamrel

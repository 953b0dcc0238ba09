#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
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

  private:
    void release(const std::vector<std::string>& keys);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string, std::less<>> held_;
};

// The process's locks of hosting customers (keyed by customer name) and of domains (keyed by
// the domain in lower case). Site creation, change and deletion take them.
KeyedLocks& customerLocks();
KeyedLocks& domainLocks();

}  // namespace tamrel

/*
 * Keeps the names now in use in one set under one mutex; a name is locked while it is in the set.
 * Taking a key inserts it and hands out a Guard, whose destructor removes it again and wakes the
 * waiters.
 */
#include "core/lock/keyed_lock.hpp"

#include <algorithm>
#include <utility>

namespace tamrel {

KeyedLocks::Guard::Guard(Guard&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)), keys_(std::move(other.keys_)) {}

KeyedLocks::Guard::~Guard() {
    if (locks_ != nullptr) locks_->release(keys_);
}

std::optional<KeyedLocks::Guard> KeyedLocks::tryLock(std::vector<std::string> keys) {
    std::ranges::sort(keys);
    auto [first, last] = std::ranges::unique(keys);
    keys.erase(first, last);
    std::lock_guard lock(mutex_);
    // All keys are checked before one is inserted, so a refusal has nothing to undo.
    for (const std::string& key : keys) {
        if (held_.contains(key)) return std::nullopt;
    }
    held_.insert(keys.begin(), keys.end());
    return Guard(this, std::move(keys));
}

KeyedLocks::Guard KeyedLocks::lock(const std::string& key) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(key); });
    held_.insert(key);
    return Guard(this, {key});
}

std::optional<KeyedLocks::Guard> KeyedLocks::lockUntil(
    const std::string& key, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The result is that of the last key check, so a free key is taken even when the deadline has
    // passed.
    if (!released_.wait_until(lock, stop, deadline, [&] { return !held_.contains(key); })) {
        return std::nullopt;
    }
    held_.insert(key);
    return Guard(this, {key});
}

void KeyedLocks::release(const std::vector<std::string>& keys) {
    {
        std::lock_guard lock(mutex_);
        for (const std::string& key : keys) held_.erase(key);
    }
    // Waiters for different keys share this condition, so waking just one could pick a waiter
    // whose key is still held.
    released_.notify_all();
}

KeyedLocks& customerLocks() {
    static KeyedLocks locks;
    return locks;
}

KeyedLocks& domainLocks() {
    static KeyedLocks locks;
    return locks;
}

}  // namespace tamrel

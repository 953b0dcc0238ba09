/*
 * A mutex guards both the map and the queue, and eviction goes by first insertion: neither a
 * lookup nor a replacement renews an entry.
 */
#include "mailsvc/client_setup/signed_profile_cache.hpp"

namespace tamrel::mailsvc {

std::optional<std::string> SignedProfileCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void SignedProfileCache::store(const std::string& key, std::string signedBytes) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = entries_.insert_or_assign(key, std::move(signedBytes));
    // A replaced key is already queued; queued twice, it would be evicted too early.
    if (!fresh) return;
    order_.push_back(key);
    while (order_.size() > capacity_) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

}  // namespace tamrel::mailsvc

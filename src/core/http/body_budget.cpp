/*
 * Counts body bytes against a shared capacity under one mutex: takers wait until enough is free,
 * and each return wakes them.
 */
#include "core/http/body_budget.hpp"

#include <algorithm>

namespace tamrel::http {

bool BodyBudget::take(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                      std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The subtraction cannot wrap, since used_ grows only by what fits.
    if (!freed_.wait_until(lock, stop, deadline, [&] { return capacity_ - used_ >= bytes; })) {
        return false;
    }
    used_ += bytes;
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    // Waiters want different amounts, so all must recheck.
    freed_.notify_all();
}

bool BodyBudgetShare::growTo(BodyBudget& budget, std::size_t bytes,
                             std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    bytes = std::min(bytes, budget.capacity());
    if (bytes <= bytes_) return true;
    // Takes only the difference: growing from 10 to 25 takes 15, and failure keeps the 10.
    if (!budget.take(bytes - bytes_, deadline, std::move(stop))) return false;
    budget_ = &budget;
    bytes_ = bytes;
    return true;
}

}  // namespace tamrel::http

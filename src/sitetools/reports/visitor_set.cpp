/*
 * Folding sorts only the ids added since the last fold, merges them into the sorted run and then
 * drops duplicates.
 */
#include "sitetools/reports/visitor_set.hpp"

#include <algorithm>

namespace tamrel::sitetools {

void VisitorSet::insertAll(const VisitorSet& other) {
    ids_.insert(ids_.end(), other.ids_.begin(), other.ids_.end());
    fold();
}

void VisitorSet::fold() const {
    // Equal lengths mean nothing was appended since the last fold.
    if (sorted_ == ids_.size()) return;
    auto tail = ids_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    std::sort(tail, ids_.end());
    std::inplace_merge(ids_.begin(), tail, ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    sorted_ = ids_.size();
}

}  // namespace tamrel::sitetools

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel::sitetools {

// A set of visitor ids in about four bytes per distinct id, where a hash set takes ten times
// that: the ids are kept as a sorted run of distinct ids followed by the ids added since, which
// are folded into the run whenever they outnumber it. The statistics keep one set per time
// bucket and per bot, so the sets, not the lines, decide the memory of a large log.
class VisitorSet {
  public:
    void insert(std::uint32_t id) {
        // A visitor's requests come in runs: the repeat is dropped at once.
        if (!ids_.empty() && ids_.back() == id) return;
        ids_.push_back(id);
        if (ids_.size() >= 2 * sorted_ + foldSlack) fold();
    }

    // Adds every id of `other`.
    void insertAll(const VisitorSet& other);

    // The number of distinct ids.
    std::size_t size() const {
        fold();
        return ids_.size();
    }

  private:
    static constexpr std::size_t foldSlack = 16;

    void fold() const;

    // Folding changes how the ids are held, never which ids are held.
    mutable std::vector<std::uint32_t> ids_;
    mutable std::size_t sorted_ = 0;  // the length of the sorted, distinct run at the front
};

}  // namespace tamrel::sitetools

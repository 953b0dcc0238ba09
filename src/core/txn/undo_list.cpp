/*
 * Keeps undo steps under handles that count upwards, so dropping one leaves the other handles
 * valid.
 */
#include "core/txn/undo_list.hpp"

#include <algorithm>

namespace tamrel {

size_t UndoList::push(Step step) {
    steps_.push_back({next_, std::move(step)});
    return next_++;
}

void UndoList::drop(size_t handle) {
    std::erase_if(steps_, [handle](const Entry& e) { return e.handle == handle; });
}

void UndoList::run() {
    // Moved out first, so a step may push without disturbing this loop.
    std::vector<Entry> steps = std::move(steps_);
    steps_.clear();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) it->step();
}

}  // namespace tamrel

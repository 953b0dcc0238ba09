#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tamrel {

// The undo steps of one request that changes several things on the host. Each step reverses one
// change on the host and logs its own failure; running the list calls the steps from the last
// pushed to the first, and a failing step never stops the run.
class UndoList {
  public:
    using Step = std::function<void()>;

    // Returns a handle with which the step can be taken off again.
    size_t push(Step step);
    // Takes a step off without running it; the other steps stay in their order.
    void drop(size_t handle);
    // Runs every step, last first, and empties the list.
    void run();

  private:
    struct Entry {
        size_t handle;
        Step step;
    };
    std::vector<Entry> steps_;
    size_t next_ = 0;
};

}  // namespace tamrel

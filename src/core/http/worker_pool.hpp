#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tamrel::http {

// The threads route handlers run on. Handlers may block for seconds on host commands, so they
// never run on the threads that move bytes. Threads are started when work arrives and end after
// a while without work, so an idle agent holds none. Jobs beyond the running threads wait in a
// queue of bounded length.
class WorkerPool {
  public:
    WorkerPool(std::size_t maxWorkers, std::size_t maxQueued);
    // Waits for every job already accepted and for the threads to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when every worker is busy and the queue is full; the job is then not run.
    bool trySubmit(std::function<void()> job);

  private:
    void work();

    const std::size_t maxWorkers_;
    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allEnded_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool closing_ = false;
};

}  // namespace tamrel::http

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tamrel::http {

// Whose request a job answers: the panel's (it showed the token, or came from the trusted
// source) or a stranger's.
enum class Share : std::uint8_t { panel, stranger };

// The threads route handlers run on. Handlers may block for seconds on host commands, so they
// never run on the threads that move bytes. Threads are started when work arrives and end after
// a while without work, so an idle agent holds none. Jobs beyond the running threads wait in a
// queue of bounded length, one per share.
//
// Strangers' jobs run on at most half the workers and wait behind the panel's: however many
// strangers keep their handlers busy, the other half is there for the panel.
class WorkerPool {
  public:
    WorkerPool(std::size_t maxWorkers, std::size_t maxQueued);
    // Waits for every job already accepted and for the threads to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the job can neither start nor wait (its share's queue is full); it is then not
    // run.
    bool trySubmit(std::function<void()> job, Share share = Share::panel);

  private:
    void work();
    // Under mutex_: the queued jobs a free thread may take now.
    std::size_t runnable() const;
    std::deque<std::function<void()>>& queue(Share share) {
        return queues_[static_cast<std::size_t>(share)];
    }

    const std::size_t maxWorkers_;
    const std::size_t maxStrangers_;
    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allEnded_;
    std::deque<std::function<void()>> queues_[2];
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t strangersRunning_ = 0;
    bool closing_ = false;
};

}  // namespace tamrel::http

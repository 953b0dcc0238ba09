/*
 * Runs submitted jobs on detached threads that share one mutex, two queues and a few counters.
 * trySubmit() decides under the lock whether a job is accepted and whether it needs a new thread;
 * work() is the loop of each thread and drops the lock while a job runs.
 */
#include "core/http/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tamrel::http {

namespace {

// How long a thread without work stays before it ends.
constexpr auto idleLinger = std::chrono::seconds(30);

}  // namespace

WorkerPool::WorkerPool(std::size_t maxWorkers, std::size_t maxQueued)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      maxStrangers_(std::max<std::size_t>(1, maxWorkers_ / 2)),
      maxQueued_(maxQueued) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    allEnded_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t WorkerPool::runnable() const {
    const auto& strangers = queues_[static_cast<std::size_t>(Share::stranger)];
    // With 8 workers `maxStrangers_` is 4: when 3 strangers' jobs run and 5 wait, only 1 of the 5
    // counts.
    return queues_[static_cast<std::size_t>(Share::panel)].size() +
           std::min(strangers.size(), maxStrangers_ - strangersRunning_);
}

bool WorkerPool::trySubmit(std::function<void()> job, Share share) {
    std::lock_guard lock(mutex_);
    const bool mayRun =
        share == Share::panel || strangersRunning_ + queue(Share::stranger).size() < maxStrangers_;
    // A thread that was woken but has not taken its job yet still counts as idle, so 2 idle
    // threads and 2 runnable jobs mean none is free.
    const bool threadFree = idle_ > runnable();
    const bool needThread = mayRun && !threadFree;
    const bool startsNow = mayRun && (threadFree || threads_ < maxWorkers_);
    if (!startsNow && queue(share).size() >= maxQueued_) return false;
    queue(share).push_back(std::move(job));
    if (needThread && threads_ < maxWorkers_) {
        ++threads_;
        std::thread([this] { work(); }).detach();
    } else {
        wake_.notify_one();
    }
    return true;
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = wake_.wait_for(lock, idleLinger, [&] { return runnable() > 0 || closing_; });
        --idle_;
        // A stranger's job held back by the limit is not lost when this thread ends: a thread now
        // running such a job takes it afterwards.
        if (runnable() == 0) {
            if (closing_ || !woke) break;
            continue;
        }
        const Share share = queue(Share::panel).empty() ? Share::stranger : Share::panel;
        auto job = std::move(queue(share).front());
        queue(share).pop_front();
        if (share == Share::stranger) ++strangersRunning_;
        lock.unlock();
        job();
        // Destroys what the job captured while the lock is still released, so those destructors
        // cannot hold up the pool.
        job = nullptr;
        lock.lock();
        if (share == Share::stranger) --strangersRunning_;
    }
    if (--threads_ == 0) allEnded_.notify_all();
}

}  // namespace tamrel::http

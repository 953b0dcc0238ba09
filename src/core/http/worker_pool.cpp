#include "core/http/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace tamrel::http {

namespace {

// How long a thread without work stays before it ends.
constexpr auto idleLinger = std::chrono::seconds(30);

}  // namespace

WorkerPool::WorkerPool(std::size_t maxWorkers, std::size_t maxQueued)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), maxQueued_(maxQueued) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    allEnded_.wait(lock, [&] { return threads_ == 0; });
}

bool WorkerPool::trySubmit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    bool needThread = idle_ <= queue_.size();
    if (needThread && threads_ >= maxWorkers_ && queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(job));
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
        bool woke = wake_.wait_for(lock, idleLinger, [&] { return !queue_.empty() || closing_; });
        --idle_;
        if (queue_.empty()) {
            if (closing_ || !woke) break;
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    if (--threads_ == 0) allEnded_.notify_all();
}

}  // namespace tamrel::http

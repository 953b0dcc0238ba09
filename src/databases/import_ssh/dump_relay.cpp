/*
 * Hands pieces from one thread to another through a mutex-guarded queue, with a single condition
 * variable for both directions. push waits for room and next for data; close and readerGone set
 * flags that end those waits.
 */
#include "databases/import_ssh/dump_relay.hpp"

namespace tamrel::databases {

bool DumpRelay::push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    // Room is tested before the piece is added, so the queue may pass capacity by one piece, and a
    // piece larger than capacity still gets through.
    changed_.wait(lock, [&] { return readerGone_ || queued_ < capacity; });
    if (readerGone_) return false;
    // Queued, an empty piece would read as the end of the dump in next.
    if (piece.empty()) return true;
    queue_.emplace_back(piece);
    queued_ += piece.size();
    changed_.notify_all();
    return true;
}

void DumpRelay::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

Result<std::string_view> DumpRelay::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::string_view();
    current_ = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= current_.size();
    changed_.notify_all();
    return std::string_view(current_);
}

void DumpRelay::readerGone() {
    std::lock_guard lock(mutex_);
    readerGone_ = true;
    queue_.clear();
    queued_ = 0;
    changed_.notify_all();
}

bool DumpRelay::wasReaderGone() const {
    std::lock_guard lock(mutex_);
    return readerGone_;
}

}  // namespace tamrel::databases

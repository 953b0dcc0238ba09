#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::databases {

// Carries the dump from the SSH client's output to the loading client's input through the agent
// (which rewrites it on the way), holding at most a few MiB: the SSH side waits while the local
// client is behind.
class DumpRelay {
  public:
    // The SSH side's next piece; waits for room. False once the local client reads no more.
    bool push(std::string_view piece);
    // The SSH side has ended: the local client's input ends after what is queued.
    void close();

    // The local client's next piece, valid until the next call; empty at the end.
    Result<std::string_view> next();
    // The local client has ended: pushes give up from now on.
    void readerGone();
    bool wasReaderGone() const;

  private:
    static constexpr size_t capacity = size_t{4} << 20;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    bool closed_ = false;
    bool readerGone_ = false;
    std::string current_;
};

}  // namespace tamrel::databases

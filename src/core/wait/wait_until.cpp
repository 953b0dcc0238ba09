#include "core/wait/wait_until.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/fs/path_parts.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::wait {

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits until exists(path) == wanted, reading the directory's entry events between looks. The
// watch is set before the first look, so an event between the look and the wait is not lost.
bool forEntry(const std::string& path, bool wanted, std::chrono::milliseconds bound) {
    auto deadline = Clock::now() + bound;
    std::string dir = fs::parentDir(path);
    fs::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    uint32_t events = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF;
    if (!watch || ::inotify_add_watch(watch.get(), dir.c_str(), events) < 0) {
        return until(bound, [&] { return exists(path) == wanted; });
    }
    while (exists(path) != wanted) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{.fd = watch.get(), .events = POLLIN, .revents = 0};
        // The directory itself may go and come back: look again at least every second.
        int timeout = static_cast<int>(std::min<long>(left.count(), 1000));
        if (::poll(&ready, 1, timeout) > 0) {
            alignas(inotify_event) char drain[4096];
            while (::read(watch.get(), drain, sizeof drain) > 0) {
            }
        }
    }
    return true;
}

}  // namespace

bool until(std::chrono::milliseconds bound, const std::function<bool()>& holds,
           std::chrono::milliseconds interval) {
    auto deadline = Clock::now() + bound;
    for (;;) {
        if (holds()) return true;
        auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
    }
}

bool forPath(const std::string& path, std::chrono::milliseconds bound) {
    return forEntry(path, true, bound);
}

bool forPathGone(const std::string& path, std::chrono::milliseconds bound) {
    return forEntry(path, false, bound);
}

}  // namespace tamrel::wait

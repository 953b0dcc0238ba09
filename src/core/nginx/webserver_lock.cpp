#include "core/nginx/webserver_lock.hpp"

#include <atomic>

namespace tamrel::nginx {

namespace {

std::recursive_mutex webserverMutex;
std::atomic<std::size_t> waiters = 0;

std::unique_lock<std::recursive_mutex> counted() {
    ++waiters;
    std::unique_lock held(webserverMutex);
    --waiters;
    return held;
}

}  // namespace

WebserverLock::WebserverLock() : held_(counted()) {}

WebserverLock::~WebserverLock() = default;

std::size_t webserverLockWaiters() {
    return waiters.load();
}

}  // namespace tamrel::nginx

#include "core/nginx/webserver_lock.hpp"

#include <atomic>

namespace tamrel::nginx {

namespace {

std::recursive_mutex webserverMutex;
std::atomic<std::size_t> waiters = 0;
thread_local int heldHere = 0;

std::unique_lock<std::recursive_mutex> counted() {
    ++waiters;
    std::unique_lock held(webserverMutex);
    --waiters;
    return held;
}

}  // namespace

WebserverLock::WebserverLock() : held_(counted()) {
    ++heldHere;
}

WebserverLock::~WebserverLock() {
    --heldHere;
}

std::size_t webserverLockWaiters() {
    return waiters.load();
}

bool webserverLockHeldHere() {
    return heldHere > 0;
}

}  // namespace tamrel::nginx

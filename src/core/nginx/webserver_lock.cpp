#include "core/nginx/webserver_lock.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tamrel::nginx {

namespace {

// A ticket lock: each change that asks takes the next ticket, and the lock serves the tickets in
// order; the holder's thread may take it again without a ticket.
struct TicketLock {
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
    std::thread::id holder;
    std::size_t depth = 0;
    std::size_t waiting = 0;
};

TicketLock& webserverLock() {
    static TicketLock lock;
    return lock;
}

}  // namespace

WebserverLock::WebserverLock() {
    TicketLock& lock = webserverLock();
    std::unique_lock guard(lock.mutex);
    if (lock.depth > 0 && lock.holder == std::this_thread::get_id()) {
        ++lock.depth;
        return;
    }
    const std::uint64_t ticket = lock.nextTicket++;
    ++lock.waiting;
    lock.released.wait(guard, [&] { return lock.serving == ticket; });
    --lock.waiting;
    lock.holder = std::this_thread::get_id();
    lock.depth = 1;
}

WebserverLock::~WebserverLock() {
    TicketLock& lock = webserverLock();
    std::lock_guard guard(lock.mutex);
    if (--lock.depth > 0) return;
    lock.holder = {};
    ++lock.serving;
    lock.released.notify_all();
}

std::size_t webserverLockWaiters() {
    TicketLock& lock = webserverLock();
    std::lock_guard guard(lock.mutex);
    return lock.waiting;
}

bool webserverLockHeldHere() {
    TicketLock& lock = webserverLock();
    std::lock_guard guard(lock.mutex);
    return lock.depth > 0 && lock.holder == std::this_thread::get_id();
}

}  // namespace tamrel::nginx

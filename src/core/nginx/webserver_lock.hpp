#pragma once

#include <cstddef>

namespace tamrel::nginx {

// The lock every change of the web server's files holds from its capture to its end, taken only
// by this folder's changes (nginx_change.hpp): no change's put-back restores files under another
// halfway, nor its test judges another's half-written files. A change may make a change of its
// own within (an nginx.conf change within a change of nginx's globals): the lock is re-entrant
// on one thread, and the inner change's put-back stays within the outer's captures.
//
// Changes get the lock in the order they asked for it. A change lined up for a shared take-up
// (nginx_shared_take_up.hpp) asks again for the lock to lead the take-up right after it released
// it from its write; served first come, first served, every change already waiting to write gets
// in before it and joins its batch, where a mutex that lets its last holder take it again would
// leave them outside, one take-up each.
class WebserverLock {
  public:
    WebserverLock();
    ~WebserverLock();
    WebserverLock(const WebserverLock&) = delete;
    WebserverLock& operator=(const WebserverLock&) = delete;
};

// How many changes wait for the lock now.
std::size_t webserverLockWaiters();

// Whether this thread holds the lock (a change made within another one).
bool webserverLockHeldHere();

}  // namespace tamrel::nginx

#pragma once

#include <cstddef>
#include <mutex>

namespace tamrel::nginx {

// The lock every change of the web server's files holds from its capture to its end, taken only
// by this folder's changes (nginx_change.hpp): no change's put-back restores files under another
// halfway, nor its test judges another's half-written files. A change may make a change of its
// own within (an nginx.conf change within a change of nginx's globals): the lock is re-entrant
// on one thread, and the inner change's put-back stays within the outer's captures.
class WebserverLock {
  public:
    WebserverLock();
    ~WebserverLock();
    WebserverLock(const WebserverLock&) = delete;
    WebserverLock& operator=(const WebserverLock&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> held_;
};

// How many changes wait for the lock now.
std::size_t webserverLockWaiters();

// Whether this thread holds the lock (a change made within another one).
bool webserverLockHeldHere();

}  // namespace tamrel::nginx

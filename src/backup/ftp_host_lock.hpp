#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error/error.hpp"
#include "core/lock/keyed_lock.hpp"

namespace tamrel::backup {

// The one connection slot of an FTP host while a backup or a prune uses it. Releasing it (or
// dropping the object) frees the slot; a slot of an empty host or of a failed wait holds nothing.
class FtpHostSlot {
  public:
    FtpHostSlot() = default;
    explicit FtpHostSlot(KeyedLocks::Guard guard) : guard_(std::move(guard)) {}

    void release() { guard_.reset(); }

  private:
    std::optional<KeyedLocks::Guard> guard_;
};

// Takes the slot of `host` (as sent: no port, no user, no normalisation), waiting at most `wait`
// for the holder to give it back. An empty host takes no slot and never waits. Failures:
// "cancelled" when `stop` is requested first, else "ftp host \"<host>\" busy: waited 15m0s for a
// free connection slot".
Result<FtpHostSlot> acquireFTPHostLock(std::stop_token stop, const std::string& host,
                                       std::chrono::milliseconds wait = std::chrono::minutes(15));

}  // namespace tamrel::backup

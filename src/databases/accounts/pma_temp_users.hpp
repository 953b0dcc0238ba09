#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The short-lived MariaDB accounts that open phpMyAdmin on one database ("pma_" and 16 lower-case
// hex digits, at localhost, all privileges on that database, the password handed out once). The
// process keeps them in memory until they expire; the sweep drops the expired ones. A restart
// adopts the accounts of that name form left by the previous process, so none outlives its time
// by more than one lifetime after the start.

using PMAClock = std::chrono::system_clock;

// How long a temporary account lives, and how often the sweep looks.
inline constexpr std::chrono::seconds pmaTempUserLifetime{600};
inline constexpr std::chrono::seconds pmaSweepInterval{120};

struct PMATempUser {
    std::string username;
    std::string dbName;  // empty for an adopted account
    PMAClock::time_point expiresAt;
};

// The process-wide list of temporary accounts, in the order they were added. Each call holds
// the list's own mutex only while it reads or changes the list, never while a client runs.
class PMATempUsers {
  public:
    // Adds the record, replacing one of the same name.
    void add(PMATempUser user);
    // Removes every record of that name; none is no error.
    void remove(std::string_view username);
    // Adds the names the list does not hold yet, each expiring at `expiresAt`; returns how many.
    size_t adopt(const std::vector<std::string>& usernames, PMAClock::time_point expiresAt);
    // Removes and returns the records that expire strictly before `now`, in list order.
    std::vector<PMATempUser> takeExpired(PMAClock::time_point now);
    std::vector<PMATempUser> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<PMATempUser> users_;
};

// The one list of the process.
PMATempUsers& pmaTempUsers();

// DROP USER IF EXISTS for username@localhost, then FLUSH PRIVILEGES (its result ignored). Fails
// with "DROP USER: <run error>: <stderr>".
Result<void> dropPMAUser(std::string_view username);

// Takes the records expired at `now` off the list and drops their accounts in list order. A
// failed drop is logged and not retried.
void cleanupExpiredPMAUsers(PMAClock::time_point now = PMAClock::now());

// Puts every account of the temporary name form at localhost that the server holds and the list
// does not on the list, expiring one lifetime after `now`. Returns how many; fails when the
// server cannot be asked.
Result<size_t> adoptLeftoverPMAUsers(PMAClock::time_point now = PMAClock::now());

// Starts the sweep for the rest of the process's life: it adopts the leftover accounts at once
// (quietly skipped on a host without a MariaDB server), then drops the expired ones every sweep
// interval, the first time one interval after the start. At the start and at every sweep it
// also locks the dump loading accounts an earlier process left open.
void startPMATempUserSweep();

}  // namespace tamrel::databases

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// The one-time login script gives the Super User a throw-away password and saves the real hash
// in the installation's restore file; the agent writes that hash back. A link can be opened at
// any time until it expires, so one look at a fixed moment would miss a late login: the
// restore stays pending from its first look until the link has expired and the script's own
// margin has passed, and is looked at again and again until the file appears. The hash is
// written back exactly once (the file is removed before the update runs). When the last pending
// restore of an installation ends, the login script is removed if it is still there.

using JoomlaRestoreClock = std::chrono::system_clock;

// The first look after the link is issued, the time between looks, and the end of the window.
inline constexpr std::chrono::seconds joomlaRestoreFirstLook{20};
inline constexpr std::chrono::seconds joomlaRestoreInterval{5};
inline constexpr std::chrono::seconds joomlaLoginLinkLifetime{120};
inline constexpr std::chrono::seconds joomlaRestoreWindow =
    joomlaLoginLinkLifetime + std::chrono::seconds{15};

inline constexpr std::string_view joomlaRestoreFileName = ".vx_pw_restore.json";
inline constexpr std::string_view joomlaLoginScriptName = "vx_autologin.php";

struct JoomlaPendingRestore {
    JoomlaSite site;
    // The installation's database settings as read when the link was issued: its own account.
    JoomlaConfig config;
    JoomlaRestoreClock::time_point nextLook;
    JoomlaRestoreClock::time_point lastLook;
};

// The process-wide list of pending restores. The mutex is held only while the list is read or
// changed, never while a file is read or a client runs.
class JoomlaRestores {
  public:
    // Adds the restore of a link issued at `issuedAt` and wakes the driver.
    void add(JoomlaSite site, JoomlaConfig config, JoomlaRestoreClock::time_point issuedAt);
    // Removes and returns the restores whose next look is due at `now`, in list order.
    std::vector<JoomlaPendingRestore> takeDue(JoomlaRestoreClock::time_point now);
    // Puts a restore back to be looked at again.
    void putBack(JoomlaPendingRestore restore);
    bool pendingFor(std::string_view dir) const;
    std::vector<JoomlaPendingRestore> snapshot() const;
    // Waits until the earliest next look, a new restore, or `limit`, whichever comes first.
    void waitForWork(JoomlaRestoreClock::time_point limit);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<JoomlaPendingRestore> restores_;
};

// The one list of the process.
JoomlaRestores& joomlaRestores();

// Handles the restores due at `now`: a restore file that is there is read (beneath the home,
// bounded, no link followed), removed and its "original_hash" written back to its "user_id"
// with the installation's own account ("joomla autologin: password restored", Info; a failed
// update "joomla autologin: failed to restore password", Warn). A missing file is looked for
// again after the interval until the window has passed, then the restore ends without a trace.
void handleDueJoomlaRestores(JoomlaRestoreClock::time_point now = JoomlaRestoreClock::now());

// Starts, once per process, the thread that handles the restores when they fall due.
void startJoomlaRestoreDriver();

}  // namespace tamrel::joomla

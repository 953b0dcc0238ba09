#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::security::apparmor {

// The quoted value of the first `field`="…" of a kernel log line; empty when the opening or the
// closing quote is missing.
std::string apparmorField(std::string_view line, std::string_view field);

// The customer user name of a denial: the value after the first profile="tamrel-, up to the next
// quote; empty for other profiles, a missing closing quote or an empty name.
std::string extractDeniedProfile(std::string_view line);

// The watcher's clock and waits, fixed for the agent and shortened by tests.
struct AppArmorWatcherTiming {
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
    // One customer's denials within this window count towards a burst.
    std::chrono::milliseconds burstWindow = std::chrono::seconds(60);
    // The wait after a pass that ran `longRun` or longer; after a shorter pass the previous wait
    // doubles, up to `maxWait`.
    std::chrono::milliseconds firstWait = std::chrono::seconds(5);
    std::chrono::milliseconds maxWait = std::chrono::seconds(300);
    std::chrono::milliseconds longRun = std::chrono::seconds(60);
};

// How many denials of one customer within the window switch the host back to complain mode.
inline constexpr size_t appArmorBurstThreshold = 10;

// The wait before the next pass, given the previous wait and how long the pass ran.
std::chrono::milliseconds nextWatcherWait(std::chrono::milliseconds previous,
                                          std::chrono::milliseconds ranFor,
                                          const AppArmorWatcherTiming& timing);

// One pass of the watcher over what one kernel log reader prints: records the denials of
// customer profiles and, while the host mode is enforce, reverts every profile to complain mode
// on a customer's burst, then calls `onRevert`. The burst counts live as long as the pass.
class AppArmorDenialPass {
  public:
    AppArmorDenialPass(std::function<void()> onRevert, const AppArmorWatcherTiming& timing)
        : onRevert_(std::move(onRevert)), timing_(timing) {}

    void line(std::string_view text);

  private:
    std::function<void()> onRevert_;
    const AppArmorWatcherTiming& timing_;
    std::map<std::string, std::vector<std::chrono::system_clock::time_point>> bursts_;
};

// Runs "journalctl -f --no-pager -n 0 -k" until its output ends (or `stop`), feeding each line
// to an AppArmorDenialPass. A line longer than 64 KiB is skipped whole, so one overlong message
// never stalls the pass. Fails only when journalctl cannot be started: "start journalctl: …".
Result<void> runAppArmorWatcherPass(const std::function<void()>& onRevert,
                                    const AppArmorWatcherTiming& timing, std::stop_token stop);

// Start-up task: loads the saved denials and, when journalctl is on the search path, starts the
// watcher in the background for the life of the process, with the back-off of `timing` between
// passes. `onRevert` (may be empty) runs after each successful auto-revert.
void StartAppArmorDeniedWatcher(std::function<void()> onRevert, AppArmorWatcherTiming timing = {});

}  // namespace tamrel::security::apparmor

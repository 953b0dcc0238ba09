#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tamrel::wait {

using namespace std::chrono_literals;

// How often until() looks by default: short enough that a caller waits at most this much longer
// than the event, long enough that a probe which starts a program does not load the host.
inline constexpr std::chrono::milliseconds pollInterval = 25ms;

// Checks `holds` at once and then every `interval` until it is true or `bound` has passed since
// the call; the last check falls on the bound, so a condition that comes true just in time
// counts. Returns whether it held. Callers give the bound their operation names and turn false
// into their own error.
bool until(std::chrono::milliseconds bound, const std::function<bool()>& holds,
           std::chrono::milliseconds interval = pollInterval);

// Waits until `path` exists (a pid file, a socket), woken by the kernel when an entry appears in
// its directory rather than by polling; where that cannot be watched, until() looks for it.
// Returns whether it exists within `bound`.
bool forPath(const std::string& path, std::chrono::milliseconds bound);

// Waits until `path` no longer exists, the same way.
bool forPathGone(const std::string& path, std::chrono::milliseconds bound);

}  // namespace tamrel::wait

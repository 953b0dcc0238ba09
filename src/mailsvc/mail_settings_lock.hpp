#pragma once

#include <mutex>

namespace tamrel::mailsvc {

// Serialises the routes that write the server-wide mail settings (relay and size, per-domain
// spam settings, action thresholds, RBL list, inbound whitelist), each for its whole run, so two
// of them never rewrite main.cf or an Rspamd file at the same time. The gateway set-up takes it
// while it creates a missing settings file, so it cannot write over a route's file. Not
// re-entrant; taken before any service configuration lock (core/txn).
extern std::mutex mailSettingsLock;

}  // namespace tamrel::mailsvc

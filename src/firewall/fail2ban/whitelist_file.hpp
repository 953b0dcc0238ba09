#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/paths/fail2ban_paths.hpp"

namespace tamrel::firewall {

// The entries of a whitelist request that go into the file: each trimmed, empty ones and repeats
// of an accepted one skipped, order kept. An entry that is neither an address nor a network with
// prefix length fails the whole list with "invalid IP/CIDR: <trimmed entry>" (a NUL, a line break
// or a fail2ban delimiter: "invalid IP/CIDR: <entry, quoted> holds …").
Result<std::vector<std::string>> acceptWhitelistEntries(const std::vector<std::string>& entries);

// The whitelist file's text: its header, "[DEFAULT]" and the ignoreip line with the loopback
// addresses followed by `accepted`.
std::string renderWhitelist(const std::vector<std::string>& accepted);

// Held across a capture, write, reload and restore of the whitelist file, one change at a time.
std::unique_lock<std::mutex> lockWhitelistFile();

// Writes the whitelist file (`file`) whole, aside and renamed (0644 when new,
// an existing file keeps its mode); the caller holds lockWhitelistFile().
Result<void> writeWhitelist(const std::vector<std::string>& accepted,
                            const std::string& file = fail2ban::whitelist());

}  // namespace tamrel::firewall

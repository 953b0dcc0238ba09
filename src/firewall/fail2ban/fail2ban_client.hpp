#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/paths/fail2ban_paths.hpp"

namespace tamrel::firewall {

// True when `dir` (fail2ban's jail directory unless given) is a directory.
bool fail2banJailDirExists(const std::string& dir = fail2ban::jailDir());

// True when fail2ban is installed: its jail directory exists and fail2ban-client is on the
// agent's search path. The steps and routes that need fail2ban do nothing without it.
bool fail2banInstalled();

// "fail2ban-client reload", no deadline, standard output and error captured together: the server
// rereads every jail file.
exec::CheckedRun reloadFail2ban();

// Whether what fail2ban-client said means that no fail2ban server runs ("Could not find server").
bool fail2banServerMissing(std::string_view said);

// "fail2ban-client -t", no deadline, both outputs captured together: fail2ban's own test of every
// file as its next start would read them, without a server.
exec::CheckedRun testFail2banConfig();

// One jail as the running server reports it.
struct JailState {
    bool active = false;          // the server runs the jail
    std::int64_t activeBans = 0;  // addresses banned right now; 0 when not active
};

// "fail2ban-client status <jail>" (standard output read): active when it exits 0 and says
// "Status for the jail:", with the count of its "Currently banned:" line. A server that is not
// running, or a jail it does not run, gives the empty state.
JailState jailState(const std::string& jail);

// What "fail2ban-client status <jail>" says of the jail's bans. Each figure comes from the first
// line that contains its label ("Currently banned:", "Total banned:"), as the number after the
// line's first ":"; 0 without such a line or when the number does not parse.
struct JailBans {
    std::int64_t current = 0;
    std::int64_t total = 0;
    // The words after the first ":" of the "Banned IP list:" line (so an IPv6 address stays
    // whole); unset when there is no such line.
    std::optional<std::vector<std::string>> addresses{};
};
JailBans readJailBans(std::string_view statusOutput);

// The jail names of "fail2ban-client status": the first line that contains "Jail list:", after
// its first ":", split at "," with each name trimmed and empty ones left out; empty without such a
// line.
std::vector<std::string> parseJailList(std::string_view statusOutput);

}  // namespace tamrel::firewall

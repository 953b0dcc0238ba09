#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exec/checked_run.hpp"

namespace tamrel::firewall {

// True when "/etc/fail2ban/jail.d" is a directory.
bool fail2banJailDirExists();

// True when fail2ban is installed: its jail directory exists and fail2ban-client is on the
// agent's search path. The steps and routes that need fail2ban do nothing without it.
bool fail2banInstalled();

// "fail2ban-client reload", no deadline, standard output and error captured together: the server
// rereads every jail file.
exec::CheckedRun reloadFail2ban();

// One jail as the running server reports it.
struct JailState {
    bool active = false;          // the server runs the jail
    std::int64_t activeBans = 0;  // addresses banned right now; 0 when not active
};

// "fail2ban-client status <jail>" (standard output read): active when it exits 0 and says
// "Status for the jail:", with the count of its "Currently banned:" line. A server that is not
// running, or a jail it does not run, gives the empty state.
JailState jailState(const std::string& jail);

// The number after the first ":" of the first line that contains "Currently banned:", or 0 when
// there is no such line or its number does not parse.
std::int64_t currentlyBanned(std::string_view statusOutput);

// A whole decimal number with an optional sign, nothing else; false when `text` is not one or
// does not fit.
bool parseDecimal(std::string_view text, std::int64_t& out);

}  // namespace tamrel::firewall

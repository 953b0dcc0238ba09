#pragma once

#include <string>
#include <string_view>

#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

namespace tamrel::hostadmin {

inline constexpr std::string_view fail2banLogPath = "/var/log/fail2ban.log";

// The drop-in text for `req`, whose host, port and peer are checked already; `peer` is the name
// the collector's certificate must carry (requiredPeerName), empty for any the CA signed. The
// fail2ban log is read as a file input only when it exists now.
std::string renderLogForwardConfig(const logForwardingRequest& req, std::string_view peer);

}  // namespace tamrel::hostadmin

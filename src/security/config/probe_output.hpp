#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace tamrel::security {

// The trimmed standard output of a read-only query of the host (sshd -T, nginx -T, apt-cache
// policy, …) when it exits 0. A failure logs the warning "command failed" and gives the empty
// text, which callers read as "nothing found". A query that hangs is ended after a bound wide
// enough for the slowest dump of a large host, and `stop` (the request's hang-up) ends it early.
std::string probeOutput(std::vector<std::string> argv, std::stop_token stop = {});

}  // namespace tamrel::security

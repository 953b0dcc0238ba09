#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/customer/vhost_text.hpp"

namespace tamrel::sites {

using customer::lowerDomain;
using customer::vhostServerNames;
using customer::vhostServesHost;

// The vhost files of `dir` named "*-<domain>.conf", the domain in any letter case, sorted.
std::vector<std::string> vhostFilesNamedFor(const std::string& dir, const std::string& domain);

// One vhost file moved aside.
struct MovedVhost {
    std::string from;
    std::string to;
};

// Moves every other vhost of `dir` named "*-<domain>.conf" (in any letter case) that serves the
// domain to "<name>.stale-<unix seconds>" in nginx::sitesAvailableDir(), so that nginx no longer
// loads it; `keep` (the vhost about to be written) stays. Failures are logged as warnings and
// skipped; nginx is neither tested nor reloaded. Returns what was moved, so that a failed creation can put
// another site's vhost back.
std::vector<MovedVhost> disableStaleVhosts(const std::string& dir, const std::string& domain,
                                           const std::string& keep);

// Puts moved vhosts back where they were, last first; a failure is logged at Error.
void restoreMovedVhosts(const std::vector<MovedVhost>& moved);

}  // namespace tamrel::sites

#pragma once

#include <string>

namespace tamrel::startup {

// Where the one-time hand-over below is recorded as done.
inline constexpr const char* muPluginsOwnerRepairedMarker =
    "/var/lib/tamrel/wp-mu-plugins-owner.repaired";

// Earlier versions made a WordPress installation's "wp-content/mu-plugins" (and the one-time
// login and maintenance plugins in it) root's, so the customer could neither delete them nor
// copy over them (a staging push). Once per host, this gives every such folder below the homes of
// the managed customers in `webRoot` (installations up to four levels below the home), and the
// root-owned single-name regular files in it, to the customer. Every directory is opened without
// following a link; the files are handed over while the folder is still root's, so the customer
// cannot slip a link to another file in before. Logs each folder it hands over and writes the
// marker once the homes were walked, or at once on a host without WEB_ROOT (one whose WEB_ROOT
// cannot be opened otherwise is looked at again at the next start).
void repairWPMuPluginsOwnership(const std::string& webRoot);

}  // namespace tamrel::startup

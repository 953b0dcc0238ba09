#pragma once

#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/host/host_paths.hpp"
#include "sitetools/orphans/orphan_scan.hpp"

namespace tamrel::sitetools {

// The entries of the candidate names (orphanCandidates) that are not among `knownUsernames`, in
// name order, with the accounts read from the passwd file at `passwdFile` (none when it cannot
// be read). Logs the counts of the scan.
std::vector<OrphanEntry> findOrphans(const Config& cfg,
                                     const std::vector<std::string>& knownUsernames,
                                     const std::string& passwdFile = host::passwdPath);

}  // namespace tamrel::sitetools

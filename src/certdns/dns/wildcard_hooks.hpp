#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/agent_paths.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The DNS-01 hooks of wildcard lineages live in the root-only ACME tree, one directory per
// obtain request ("<domain>-XXXXXX", the domain in lower case). certbot keeps their paths in the
// lineage's renewal file and runs them as root at every renewal, so a directory stays while a
// renewal file names it and goes once none does. The directories lie in `hooksDir`, the host's
// agentpaths::acmeHooksDir() unless a test gives another.

// A new, empty hook directory of `domain` (mode 0700) in `hooksDir`, which is made root-only
// first. Failure: "create <dir>: <why>".
Result<std::string> makeWildcardHookDir(std::string_view domain,
                                        const std::string& hooksDir = agentpaths::acmeHooksDir());

// The text of the auth hook (`auth`) or of the cleanup hook in `dir`, for the PowerDNS API at
// `url` (no trailing "/") and the zone `zone` (with its final "."). The values hold no quote.
std::string wildcardHookScript(const std::string& url, const std::string& zone,
                               const std::string& dir, bool auth);

// The hook directories the renewal file of the lineage `certName` names.
std::vector<std::string> hookDirsOfLineage(std::string_view certName);

// Removes those of `dirs` (hook directories in `hooksDir`) that no renewal file names any more.
void removeHookDirsNoLongerNamed(const std::vector<std::string>& dirs,
                                 const std::string& hooksDir = agentpaths::acmeHooksDir());

// Removes the hook directories of `domain` in `hooksDir` that no renewal file names: a failed
// request's, and those a later certificate of the domain replaced. To be run under the domain's
// lock.
void removeUnnamedHookDirsOf(std::string_view domain,
                             const std::string& hooksDir = agentpaths::acmeHooksDir());

}  // namespace tamrel::certdns

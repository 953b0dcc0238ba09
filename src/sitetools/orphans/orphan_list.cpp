/*
 * Lists the names found on the host that are missing from the panel's list. The passwd file is
 * read once, and the same text serves the candidate search and every entry, so both see the same
 * accounts.
 */
#include "sitetools/orphans/orphan_list.hpp"

#include <set>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::sitetools {

std::vector<OrphanEntry> findOrphans(const Config& cfg,
                                     const std::vector<std::string>& knownUsernames,
                                     const std::string& passwdFile) {
    const std::set<std::string> known(knownUsernames.begin(), knownUsernames.end());
    // An unreadable file becomes an empty text, so homes and pools still yield candidates.
    const std::string passwdText = fs::readFile(passwdFile).value_or("");
    const std::set<std::string> candidates = orphanCandidates(cfg, passwdText);
    std::vector<OrphanEntry> orphans;
    for (const std::string& name : candidates) {
        if (known.contains(name)) continue;
        orphans.push_back(buildOrphanEntry(cfg, name, passwdText));
    }
    logInfo(
        "orphan scan",
        {{"known", known.size()}, {"candidates", candidates.size()}, {"orphans", orphans.size()}});
    return orphans;
}

}  // namespace tamrel::sitetools

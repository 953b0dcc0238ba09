#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::roles {

// A vendor's Debian repository that every start keeps configured, so that the role installers
// and package runs take the vendor's packages rather than the distribution's.
struct UpstreamRepo {
    std::string name;
    std::string switchVariable;  // the environment switch
    bool optIn = false;          // enabled only when the switch says "on"; otherwise unless "off"
    std::string keyUrl;
    std::string sourceTemplate;  // "{key}" and "{codename}" are filled in
    std::string origin;          // the pin origin
    std::vector<std::string> packages;
};

// rspamd, powerdns, mariadb, dovecot and nginx, in this order, on the configured hosts.
std::vector<UpstreamRepo> upstreamRepos(const Config::UpstreamHosts& hosts);

// Whether `repo` is enabled by its switch's value (unset: empty), trimmed and of any letter case.
bool upstreamRepoEnabled(const UpstreamRepo& repo, std::string_view switchValue);

// The source list with the keyring path and `codename` filled in.
std::string upstreamSourceList(const UpstreamRepo& repo, std::string_view codename);
// One block a package, in table order, each pinning it to the vendor's origin at 1001.
std::string upstreamPinFile(const UpstreamRepo& repo);

// Writes `content` to `path` with `mode` unless the file holds it already; true when it wrote. A
// failed write is logged and counts as no change.
bool writeIfDifferentBytes(const std::string& path, std::string_view content, mode_t mode);

// Keyring, source list and pin file of `repo`; true when any was written. A keyring in place is
// kept without a fetch; a missing one is fetched and must have one of `expectedKey`'s
// fingerprints when any is named (ensureAptKeyring). Without a keyring nothing is written, so
// apt never sees the vendor's source unsigned; a refused key is logged at error level.
bool ensureUpstreamRepo(std::string_view codename, const UpstreamRepo& repo,
                        const std::vector<std::string>& expectedKey);

// The start-up task: on Debian, every enabled vendor repository ensured, and the package index
// refreshed once when anything changed. Failures are logged; none stops the start.
void RunUpstreamRepos(const Config& cfg);

}  // namespace tamrel::roles

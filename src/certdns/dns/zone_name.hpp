#pragma once

#include <string>
#include <string_view>

namespace tamrel::certdns {

// The zone name as PowerDNS addresses it: trimmed, lower case, with one final "." ("" gives ".").
std::string canonicalZone(std::string_view name);

// Whether a canonical zone name may address a zone: labels of letters, digits, hyphens and
// underscores between dots, none empty and none beginning with a hyphen. The name goes into the
// PowerDNS URL path and onto pdnsutil's command line, so "..", "/", "?", "%" or a leading "-"
// must never reach either; the root zone "." is refused too.
bool zoneNameAllowed(std::string_view canonical);

}  // namespace tamrel::certdns

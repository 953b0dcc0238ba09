#pragma once

#include "core/config/config.hpp"

namespace tamrel::certdns {

// Makes PowerDNS's configuration, which holds its API key, unreadable for other users: a file
// readable by others becomes 0640 root:pdns; any other file is left alone, whatever its owner.
// Roles are not looked at.
void fixPdnsConfPermissions();

// On dns servers with an agent key (PDNS_API_KEY), makes the first "api-key=" line of pdns.conf
// (leading blanks allowed) exactly "api-key=<key>", writes the file back 0640 root:pdns and
// restarts PowerDNS, so the zone API accepts the agent's key. A file without a key line, or one
// that already holds the agent's key, is left alone.
void ensurePDNSAPIKeySync(const Config& cfg);

}  // namespace tamrel::certdns

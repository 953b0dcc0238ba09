#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tamrel::backup::state {

// The metadata record of a state directory ("panel-meta.json", "node-meta.json"); a node fills
// only the host fields, the flags and the time.
struct PanelMeta {
    std::string hostname;
    std::vector<std::string> ip_addresses;
    std::map<std::string, std::string> os_release;
    std::string postgres_version;
    std::string mariadb_version;
    std::string panel_version;
    std::string agent_version;
    // UTC, RFC 3339 with whole seconds and "Z".
    std::string backup_time;
    std::int64_t customer_count = 0;
    std::int64_t database_count = 0;
    bool has_unbound = false;
    bool has_powerdns = false;
    bool has_roundcube = false;
};

// The record as its file holds it: the keys in the order above, indented by two spaces, no
// newline at the end.
std::string panelMetaText(const PanelMeta& meta);

// The present time as "backup_time" gives it.
std::string backupTimeNow();

}  // namespace tamrel::backup::state

/*
 * Renders the metadata record of a state directory as JSON and supplies its time stamp.
 */
#include "backup/state/panel_meta.hpp"

#include <chrono>

#include <fmt/chrono.h>

#include "core/json/json.hpp"

namespace tamrel::backup::state {

std::string panelMetaText(const PanelMeta& meta) {
    // Started as an object so that an empty map is written as {} and not as null.
    Json osRelease = Json::object();
    for (const auto& [key, value] : meta.os_release) osRelease[key] = value;
    Json doc = {{"hostname", meta.hostname},
                {"ip_addresses", meta.ip_addresses},
                {"os_release", osRelease},
                {"postgres_version", meta.postgres_version},
                {"mariadb_version", meta.mariadb_version},
                {"panel_version", meta.panel_version},
                {"agent_version", meta.agent_version},
                {"backup_time", meta.backup_time},
                {"customer_count", meta.customer_count},
                {"database_count", meta.database_count},
                {"has_unbound", meta.has_unbound},
                {"has_powerdns", meta.has_powerdns},
                {"has_roundcube", meta.has_roundcube}};
    // Bytes that are not valid UTF-8, for instance in a host name, are replaced; the default
    // handler would throw and no text would result.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string backupTimeNow() {
    // Rounded down to whole seconds, because %S would otherwise print the clock's fractional
    // digits too.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

}  // namespace tamrel::backup::state

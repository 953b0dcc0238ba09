/*
 * Looks up single settings in joined PowerDNS configuration text. dumpPowerDNS first asks for the
 * back end and then for the keys that carry its prefix.
 */
#include "backup/state/pdns_conf.hpp"

#include <array>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup::state {

std::string pdnsConfValue(std::string_view conf, std::string_view key) {
    for (std::string_view raw : text::splitOn(conf, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.starts_with('#')) continue;
        // The "=" must follow at once, so a search for "gmysql-host" does not stop at a line
        // "gmysql-hostname=x".
        if (line.starts_with(key) && line.substr(key.size()).starts_with('=')) {
            return std::string(text::trimSpace(line.substr(key.size() + 1)));
        }
    }
    return "";
}

std::string pdnsSQLBackend(std::string_view conf) {
    // The order of this list decides, not that of the text: with gsqlite3 launched first and
    // gmysql added later, the result is "gmysql".
    for (std::string_view backend :
         std::array<std::string_view, 3>{"gmysql", "gpgsql", "gsqlite3"}) {
        std::string launch = "launch=" + std::string(backend);
        std::string added = "launch+=" + std::string(backend);
        if (conf.find(launch) != std::string_view::npos ||
            conf.find(added) != std::string_view::npos) {
            return std::string(backend);
        }
    }
    return "";
}

}  // namespace tamrel::backup::state

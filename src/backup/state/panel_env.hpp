#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::backup::state {

// The keys of the panel's environment file (PANEL_CONFIG_PATH) a state archive needs.
struct PanelDBSettings {
    std::string user;
    std::string host = "localhost";
    std::string port = "5432";
    std::string password;
    std::string name;
};

// The KEY=value lines of the panel's environment file at `path`, read line by line (a line of more
// than 64 KiB fails): each line trimmed, empty lines, lines beginning with "#" and lines without
// "=" skipped; the key trimmed before the first "=", the value trimmed after it with its leading
// and trailing quote characters (" and ') taken off; a later line wins. Failures: "open
// <path>: …", "scan <path>: …".
Result<std::map<std::string, std::string>> readPanelConfigEnv(const std::string& path);

// The database settings of the values: DB_HOST "localhost" and DB_PORT "5432" when absent or
// empty.
PanelDBSettings panelDBSettings(const std::map<std::string, std::string>& values);

}  // namespace tamrel::backup::state

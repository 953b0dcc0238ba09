/*
 * Parses the panel's environment file into a map and picks the database settings out of it.
 * dumpPanelDB and panelCounts first call readPanelConfigEnv and pass its map to panelDBSettings,
 * which fills in the defaults.
 */
#include "backup/state/panel_env.hpp"

#include <fcntl.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/line_reader.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup::state {

namespace {

constexpr size_t panelEnvLineLimit = 64 * 1024;

void takePanelEnvLine(std::map<std::string, std::string>& values, std::string_view raw) {
    std::string_view line = text::trimSpace(raw);
    if (line.empty() || line.starts_with('#')) return;
    // Splitting at the first "=" lets a value contain more of them: DB_PASSWORD=a=b gives "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = text::trimSpace(line.substr(0, eq));
    std::string_view value = text::trimSpace(line.substr(eq + 1));
    // Quotes are stripped as a set of characters, not as a matching pair: "ab' becomes ab, and a
    // value made only of quotes becomes empty. Quotes inside the value stay.
    constexpr std::string_view quotes = "\"'";
    size_t first = value.find_first_not_of(quotes);
    value = first == std::string_view::npos
                ? std::string_view()
                : value.substr(first, value.find_last_not_of(quotes) - first + 1);
    values[std::string(key)] = std::string(value);
}

}  // namespace

Result<std::map<std::string, std::string>> readPanelConfigEnv(const std::string& path) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    host::LineReader reader(fd.get(), panelEnvLineLimit);
    std::map<std::string, std::string> values;
    while (auto line = reader.next()) takePanelEnvLine(values, *line);
    // The loop ends the same way at the end of the file and on a read error; this check tells them
    // apart, so a partly read map is not returned.
    if (auto failed = reader.failure(path)) return std::unexpected(*failed);
    return values;
}

PanelDBSettings panelDBSettings(const std::map<std::string, std::string>& values) {
    auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    PanelDBSettings db{
        .user = value("DB_USER"), .password = value("DB_PASSWORD"), .name = value("DB_NAME")};
    if (std::string host = value("DB_HOST"); !host.empty()) db.host = host;
    if (std::string port = value("DB_PORT"); !port.empty()) db.port = port;
    return db;
}

}  // namespace tamrel::backup::state

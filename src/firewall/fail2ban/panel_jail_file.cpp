#include "firewall/fail2ban/panel_jail_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

namespace {

constexpr std::string_view panelJailHeader =
    "# tamrel Sitedesk — managed fail2ban jail overrides\n"
    "# Do not edit manually; changes will be overwritten by the panel.\n"
    "\n";

constexpr std::string_view storedKeys[] = {"enabled", "maxretry", "bantime", "findtime"};

constexpr size_t longestLine = 64 * 1024;

std::mutex panelJailFileMutex;

}  // namespace

bool isManagedJail(std::string_view name) {
    return std::ranges::find(managedJails, name) != managedJails.end();
}

JailSections parsePanelJailConf(std::string_view text) {
    JailSections sections;
    std::map<std::string, std::string>* current = nullptr;
    for (std::string_view line : text::splitOn(text, '\n')) {
        if (line.size() > longestLine) break;
        line = text::trimSpace(line);
        if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
            std::string name = text::toLowerAscii(line.substr(1, line.size() - 2));
            if (name.empty()) {
                current = nullptr;
                continue;
            }
            current = &sections[name];
            current->clear();
            continue;
        }
        size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) continue;
        (*current)[std::string(text::trimSpace(line.substr(0, eq)))] =
            std::string(text::trimSpace(line.substr(eq + 1)));
    }
    return sections;
}

std::string renderPanelJailConf(const JailSections& sections) {
    std::string out(panelJailHeader);
    for (std::string_view jail : managedJails) {
        auto section = sections.find(std::string(jail));
        if (section == sections.end()) continue;
        std::string lines;
        for (std::string_view key : storedKeys) {
            auto value = section->second.find(std::string(key));
            if (value == section->second.end()) continue;
            lines.append(key).append(" = ").append(value->second).append("\n");
        }
        if (lines.empty()) continue;
        out.append("[").append(jail).append("]\n").append(lines).append("\n");
    }
    return out;
}

JailSections readPanelJailConf(const std::string& file) {
    auto text = fs::readFile(file);
    if (!text) return {};
    return parsePanelJailConf(*text);
}

Result<void> writePanelJailConf(const JailSections& sections, const std::string& file) {
    return fs::writeFile(file, renderPanelJailConf(sections), {.mode = 0600, .keepExisting = true});
}

bool moveLegacyPanelJailFile() {
    auto lock = lockPanelJailFile();
    struct stat st {};
    if (::lstat(fail2ban::legacyPanelJails(), &st) != 0) return false;
    if (::lstat(fail2ban::panelJails(), &st) == 0) {
        if (::unlink(fail2ban::legacyPanelJails()) != 0) {
            logWarn("fail2ban: could not remove superseded panel jail file",
                    {{"error", fs::sysError("remove", fail2ban::legacyPanelJails(), errno)}});
            return false;
        }
        logInfo("fail2ban: removed superseded panel jail file",
                {{"path", fail2ban::legacyPanelJails()}});
        return true;
    }
    if (std::rename(fail2ban::legacyPanelJails(), fail2ban::panelJails()) != 0) {
        logWarn("fail2ban: could not move panel jail file",
                {{"error", fs::sysError("rename", fail2ban::legacyPanelJails(), errno)}});
        return false;
    }
    logInfo("fail2ban: panel jail overrides now read after the base jails",
            {{"from", fail2ban::legacyPanelJails()}, {"to", fail2ban::panelJails()}});
    return true;
}

std::unique_lock<std::mutex> lockPanelJailFile() {
    return std::unique_lock(panelJailFileMutex);
}

}  // namespace tamrel::firewall

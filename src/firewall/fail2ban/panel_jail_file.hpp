#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/paths/fail2ban_paths.hpp"

namespace tamrel::firewall {

// The jails the panel shows and overrides, in the order it lists them.
inline constexpr std::array<std::string_view, 6> managedJails = {
    "sshd", "nginx-http-auth", "postfix", "postfix-sasl", "dovecot", "recidive"};

bool isManagedJail(std::string_view name);

// The panel jail file as sections: jail name → key → value, values as written.
using JailSections = std::map<std::string, std::map<std::string, std::string>>;

// Reads the sections of the panel jail file's text. Section names are lower-cased; a section
// that occurs again starts afresh; a line with "=" inside a named section is split at its first
// "=" into a trimmed key and value (the last of a key wins); other lines, lines before the first
// section and lines after a "[]" header are ignored. A line longer than 64 KiB ends the reading.
JailSections parsePanelJailConf(std::string_view text);

// The panel jail file's text: its header, then for each managed jail in list order that has a
// stored key, "[jail]" and its keys enabled, maxretry, bantime, findtime (those stored, in that
// order) as "key = value", then an empty line. Other sections and keys are left out.
std::string renderPanelJailConf(const JailSections& sections);

// The sections of the panel jail file (`file`); a missing or unreadable file gives none.
JailSections readPanelJailConf(const std::string& file = fail2ban::panelJails());

// Writes the file whole, aside and renamed: mode 0600 when new, an existing file keeps its mode.
Result<void> writePanelJailConf(const JailSections& sections,
                                const std::string& file = fail2ban::panelJails());

// Moves the panel jail file of earlier versions ("tamrel-panel.conf", read before the base jails
// and so overridden by them) to its present name. When both exist the present one holds the
// panel's later choices and the old one is removed. True when a file was moved or removed, so
// that fail2ban must reread its jails; failures are logged.
bool moveLegacyPanelJailFile();

// Held across a read, change and write of the panel jail file, so that concurrent changes of two
// jails both stay.
std::unique_lock<std::mutex> lockPanelJailFile();

}  // namespace tamrel::firewall

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/settings.hpp"

namespace tamrel::roles {

// The texts of the unattended-upgrades snippets the agent manages (update_paths.hpp), each line
// closed by a line feed.

// 52: Debian security updates applied automatically, maintainers' configuration kept.
extern const std::string_view securityUpdatesSnippet;
// 54: apt tolerates a repository that changes its Origin or Label.
extern const std::string_view releaseInfoSnippet;
// 53: the panel and agent packages taken from `channel` of the panel repository at `host`.
std::string panelUpdatesSnippet(std::string_view channel, std::string_view host);
// 51: the two panel packages from the archive `codename` with an empty Origin.
std::string autoUpdatesSnippet(std::string_view codename);
// 56: PHP patch releases from the PHP repository whose Origin is `host`.
std::string phpAutoPatchSnippet(std::string_view host);

// The host name of a URL: what follows "scheme://", up to a port, path, query or fragment; a
// user part before "@" is dropped.
std::string urlHostName(std::string_view url);

// An environment switch of the start-up tasks: off only when its value, trimmed, is "off" in any
// letter case.
bool autoUpdateSwitchOff(config::SettingName variable);

// True when the text of /etc/os-release says the host runs Debian ("ID=debian" anywhere).
bool isDebianOSRelease(std::string_view osRelease);

// The channel of the panel repository the source lists name: the last field ("stable" or
// "testing", letter case as written) of the first line that names `host`, is not a comment and
// ends in one of the two; lists whose text does not name the host are skipped. "stable" when
// none qualifies. `lists` holds each list's text in name order.
std::string aptComponentOf(const std::vector<std::string>& lists, std::string_view host);

// The channel the source lists of this host name for the panel repository (aptComponentOf over
// /etc/apt/sources.list.d/*.list, unreadable files skipped).
std::string tamrelAptComponent(const Config& cfg);

// Start-up tasks, each only on Debian: write its snippet when the file does not hold its text
// byte for byte already. Failures are logged as warnings and never stop the start-up.
// EnsureSecurityAutoUpdates (switch TAMREL_AUTO_SECURITY) also enables unattended-upgrades and
// schedules the security catch-up when it wrote; EnsureTamrelAutoUpdates (switch
// TAMREL_AUTO_UPDATE) follows the channel the source lists name.
void EnsureSecurityAutoUpdates(const Config& cfg);
void EnsureTamrelAutoUpdates(const Config& cfg);
void EnsureAptReleaseInfoTolerance(const Config& cfg);

}  // namespace tamrel::roles

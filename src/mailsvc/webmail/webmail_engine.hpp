#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// Which engine serves webmail, and the panel-side pieces the webmail vhosts are made of.

// True when the engine marker, trimmed, reads "sogo" in any case; false when it reads anything
// else; when it cannot be read, true exactly when Roundcube is not installed.
bool webmailEngineIsSOGo();
// The same decision over the marker's content (nothing: unreadable) and roundcubeInstalled().
bool engineIsSOGo(const std::optional<std::string>& marker, bool roundcube);

// Writes `engine` and a line feed to the marker, mode 0644 when it is created.
Result<void> writeWebmailEngine(std::string_view engine);

// True while roundcubeShareDir() or roundcubeEtcDir() exists.
bool roundcubeInstalled();

// True while groupware::sogoConfPath() exists.
bool sogoConfigured();

// SOGo's static web files: the first of its two possible directories that exists, else the first.
std::string sogoWebResourcesDir();

// The FastCGI socket of panel-side PHP: the shared pool socket "/run/php/php<branch>-fpm.sock"
// sorting last among those that exist, else that of the installed branch sorting last, else the
// one of 8.4. Byte order throughout, so "8.10" ranks below "8.4".
std::string panelPHPFPMSocket();
// The choice over the names found in "/run/php" and the installed branches.
std::string choosePanelSocket(const std::vector<std::string>& runPhpNames,
                              const std::vector<std::string>& installedBranches);

}  // namespace tamrel::mailsvc

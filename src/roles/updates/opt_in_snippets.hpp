#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

// The unattended-upgrades snippets the panel switches: when enabled the snippet is written whole
// (mode 0644), when not it is removed (one already gone counts as removed). Fails only with the
// write's error.

// The panel packages from the host's release archive (autoUpdatesSnippet).
Result<void> switchPanelAutoUpdates(bool enabled, const std::string& path = autoUpdatesSnippetPath);

// PHP patch releases from the PHP repository at `phpRepositoryHost` (phpAutoPatchSnippet).
Result<void> switchPHPAutoPatch(bool enabled, std::string_view phpRepositoryHost,
                                const std::string& path = phpAutoPatchSnippetPath);

}  // namespace tamrel::roles

#pragma once

#include <optional>
#include <string>

namespace tamrel::startup {

// The server-level form of a legacy whole-site protection snippet (one that protected the site
// with a "location ^~ / {" block): three lines, the comment, auth_basic with the snippet's realm
// and auth_basic_user_file with its user file. Nothing for any other snippet, or when the realm
// or the user file is missing or fails the configuration value check.
std::optional<std::string> migratedRootSnippet(const std::string& snippet);

// Rewrites every legacy snippet "*.conf" of htpasswd.d into that form. Neither tests nor reloads
// nginx: its next reload loads them. A migrated snippet is left alone on the next start.
void migrateHtpasswdRootSnippets();

}  // namespace tamrel::startup

#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::security::waf {

// Keeps the host ready for the sites' web application firewall: the audit log's rotation (apart
// from the nginx package's rotation), the global rule file and the directory of the per-site
// exclusion files. Writes only what differs, never tests or reloads nginx (the next site change
// does), and only logs its failures. Does nothing without the module's settings file.
void SetupModSecurityConfig();

// Keeps the audit log's rotation file, after taking the audit log out of the nginx package's
// rotation (excludeModsecFromNginxLogrotate): logrotate refuses a log named by two blocks.
void ensureModsecLogrotate();
void excludeModsecFromNginxLogrotate();

// `text` with its first "/var/log/nginx/*.log {" narrowed to the two main nginx logs, and
// whether it held that line at all.
std::pair<std::string, bool> patchNginxLogrotateGlob(std::string_view text);

// The exact texts of the global rule file and of the audit log's rotation file.
std::string_view modsecurityIncludesText();
std::string_view auditLogrotateText();

// Creates the directory of the per-site exclusion files with its parents (mode 0755 when
// created). Failure: "mkdir <dir>: <reason>".
Result<void> ensureModsecExclusionDir(const std::string& dir = nginx::modsecDir());

}  // namespace tamrel::security::waf

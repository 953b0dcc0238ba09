#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::startup {

// `text` with `line` on a line of its own after every line that starts with "events {"
// (respectively "http {"); unchanged when there is no such line.
std::string injectIntoEvents(const std::string& text, std::string_view line);
std::string injectIntoHTTP(const std::string& text, std::string_view line);

// Writes `previous` to the backup (0644), then `updated` to nginx.conf, keeping its mode and
// writing through a link. Callers hold the nginx.conf lock.
Result<void> writeNginxConfWithBackup(const std::string& previous, const std::string& updated);

// Writes `text` to nginx.conf (mode kept, through a link).
Result<void> writeNginxConf(const std::string& text);

}  // namespace tamrel::startup

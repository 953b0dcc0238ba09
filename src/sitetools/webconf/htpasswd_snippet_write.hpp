#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::sitetools {

// Replaces the protection snippet at `snippetPath` with `content` (0644 when new; an existing
// file keeps its mode), tests nginx and reloads it. When the test or the reload fails the
// snippet is put back as it was (removed when there was none) and nginx keeps what it had.
// Failures: "write snippet: <why>", "nginx validation failed (rolled back): <nginx -t failure>",
// or the reload's own error.
Result<void> writeHtpasswdSnippetValidated(const Config& cfg, const std::string& snippetPath,
                                           std::string_view content);

}  // namespace tamrel::sitetools

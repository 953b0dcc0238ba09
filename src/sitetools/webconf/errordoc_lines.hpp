#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sitetools {

// The customer's error-document snippet, "<dir>/<user>.conf" (dir nginx::errorDocsDir()). Every
// site vhost of the customer includes it by this exact name, so it is never removed: nginx refuses
// to load a configuration whose include names a missing file.
std::string errorDocSnippetPath(std::string_view user,
                                std::string_view dir = nginx::errorDocsDir());

// What the snippet holds after the customer's documents are reset.
inline constexpr std::string_view errorDocResetContent = "# managed by panel\n";

// A document path the snippet may name: it begins with "/" and holds no character that could
// end or nest the error_page directive.
bool validDocumentPath(std::string_view path);

// The snippet `content` with every line of status `code` removed (a line whose trimmed text
// begins with "error_page <code> ") and blank lines dropped; when `documentPath` is given, the
// line "error_page <code> <documentPath>;" is appended. Other lines stay as they are. Every line
// ends with a line feed; with no line left the result is a single line feed.
std::string rewriteErrorDocLines(std::string_view content, int code,
                                 std::optional<std::string_view> documentPath);

}  // namespace tamrel::sitetools

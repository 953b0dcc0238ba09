#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace re2 {
class RE2;
}

namespace tamrel::customer {

// How an application's directory below a document root is named in a request: the request key
// ("wp_path", "joomla_path") that error texts name, and the pattern every segment must match.
struct InstallPathRule {
    std::string_view key;
    const re2::RE2& segment;
};

// The application directory `subPath` below `documentRoot`, both confined to the customer's home
// WEB_ROOT/<user>, by lexical cleaning alone (nothing is looked up on disk: the agent acts on the
// result only through handles that refuse links, or as the customer). `subPath` begins with "/";
// "/" is the document root itself. An empty document root stands for WEB_ROOT/<user>/public_html.
// Fails (ErrorCode::invalidInput) with "invalid linux_username" (the CMS user-name pattern),
// "document_root escapes customer directory", "<key> must start with /",
// "invalid <key> segment: \"…\"" or "<key> escapes document root".
Result<std::string> resolveInstallPath(std::string_view webRoot, std::string_view user,
                                       std::string_view documentRoot, std::string_view subPath,
                                       const InstallPathRule& rule);

}  // namespace tamrel::customer

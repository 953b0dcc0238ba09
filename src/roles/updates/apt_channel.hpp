#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

// The newest version of an "apt-cache madison" listing (the second "|" column, blanks removed),
// in version order, when it is a panel version; "" otherwise.
std::string topPanelVersionOf(std::string_view madison);

// The highest panel version of `package` the package index lists, or "".
std::string aptChannelTopVersion(const std::string& package);

// The key path the signed-by option of a source list names: up to a blank, "]" or a control
// character; "" when there is none.
std::string signedByPathOf(std::string_view sourceList);

// The source line of the panel repository, line feed included: "deb [signed-by=<key>] <url>
// <codename> <channel>".
std::string panelSourceLine(std::string_view keyPath, std::string_view url,
                            std::string_view codename, std::string_view channel);

// The panel repository's source list and the key fetched for it when the list names none.
struct PanelSourceFiles {
    std::string list = panelSourceListPath;
    std::string defaultKey = panelDefaultKeyPath;
};

// Points the panel repository's source list at `channel` ("stable" or "testing"): the key the
// current list names is kept when it exists, else the repository's key is fetched to the default
// path once. Gives the source line written. Fails with the write's error; a URL or key path that
// would break the line (a blank or control character) is refused (ErrorCode::invalidInput).
Result<std::string> writePanelSourceList(const Config& cfg, std::string_view channel,
                                         const PanelSourceFiles& files = {});

}  // namespace tamrel::roles

#pragma once

#include <string>
#include <string_view>

namespace tamrel::sites {

// The marker lines that fence the imported .htaccess translation in a customer's custom nginx
// directives file.
inline constexpr std::string_view htaccessImportStart =
    "# tamrel-htaccess-import:start — auto-translated from .htaccess, re-running the import "
    "replaces this block";
inline constexpr std::string_view htaccessImportEnd = "# tamrel-htaccess-import:end";

// The directives file `current` with `nginx` as its import block: an existing block (the first
// start marker followed by an end marker) is replaced in place, keeping the customer's own
// directives before and after it; otherwise the block is appended. The result ends with one line
// feed.
std::string mergeHtaccessBlock(std::string_view current, std::string_view nginx);

}  // namespace tamrel::sites

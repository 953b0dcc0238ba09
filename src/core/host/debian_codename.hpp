#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The Debian code name (such as bookworm) from the text of /etc/os-release: the value of the first
// line that begins exactly with "VERSION_CODENAME=", without its double quotes; the empty text
// when there is none.
std::string codenameFromOsRelease(std::string_view osRelease);

// The Debian code name as lsb_release reports it, else from `osRelease` (the text of
// /etc/os-release, which the caller reads).
std::string debianCodename(std::string_view osRelease);

}  // namespace tamrel::host

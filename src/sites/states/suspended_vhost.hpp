#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// Where Suspend keeps the site vhost at `vhostPath` while the suspended vhost stands in for it:
// the same path with ".suspended-backup" appended, beside it in the vhost directory.
std::string suspendedBackupPath(const std::string& vhostPath);

// True when `current` is a suspended vhost, told by the first line `rendered` (a suspended vhost
// just rendered) begins with; the certificate lines below it may differ between two Suspends.
bool isSuspendedVhost(std::string_view current, std::string_view rendered);

// The suspended vhost of `domain` with the certificate pair found for it, rendered from the
// built-in template (parsed on every call: a suspension is rare, and the template is not one the
// handler holds). A failure is logged with its cause; its text is what the route answers:
// "template error" when the template does not parse, "template render error" when it does not
// render.
Result<std::string> renderSuspendedVhost(const std::string& domain);

}  // namespace tamrel::sites

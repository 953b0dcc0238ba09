#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The checks site creation and reconfiguration share for values that reach paths, units and
// configuration text.

// A document root (a site's or a subdomain's) must lie inside the customer's own home with no
// symbolic link on the way (see confineToCustomerHome and refuseSymlinksBelow): the agent creates
// and hands it over as root, and the web servers serve it. `what` names the value in the errors.
Result<void> checkRootInsideHome(std::string_view root, std::string_view home,
                                 std::string_view what);

// Each non-empty size must be a quantity PHP reads for memory_limit and the upload and post
// sizes: an optional sign ("-1" is unlimited), decimal digits or digits after a 0x, 0o or 0b
// prefix, then an optional unit k, m or g in either case ("512m", "2G"). Nothing else reaches the
// pool file, so no value can end its line or start a directive. Failure: "invalid <key>".
Result<void> checkPHPSizes(const std::vector<std::pair<std::string_view, std::string_view>>& sizes);

// The start command of a "nodejs" or "python" application must make a unit line that runs
// exactly it as the customer (see execStartLine); other types carry no command.
Result<void> checkAppCommand(std::string_view appType, const std::string& command);

}  // namespace tamrel::sites

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::staging {

// Rewrites the file `name` in the directory `dir` of a customer's tree (.env, wp-config.php,
// configuration.php of a copy) as root may: `dir` opened beneath `home` without following a
// link, the file read only when it is a regular file (not a link) of bounded size, and the new
// text written aside in that directory and renamed over the name, with the old file's mode and
// owner. `edit` returns the new text, or nothing to leave the file alone. A link at the name or
// on the way fails, so root never rewrites another customer's file through it.
Result<void> editCustomerFile(const std::string& home, const std::string& dir,
                              const std::string& name,
                              const std::function<std::optional<std::string>(std::string)>& edit);

}  // namespace tamrel::staging

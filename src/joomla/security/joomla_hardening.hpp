#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What hardening answers: the names of the actions that succeeded and the texts of those that
// failed, both present when empty.
struct JoomlaHardening {
    std::vector<std::string> applied;
    std::vector<std::string> errors;
    static constexpr auto fields() {
        using H = JoomlaHardening;
        return std::tuple{field("applied", &H::applied), field("errors", &H::errors)};
    }
};

// Applies `actions` to the installation in their order, a repeated one again, each failure
// noted and the next action following: "fix_permissions" and "secure_configuration" (0444 on
// configuration.php), "disable_ftp_layer", "remove_installation" and "remove_htaccess_info"
// (htaccess.txt copied to .htaccess by the customer); any other name is an "unknown action".
// Logs what was applied and what failed.
JoomlaHardening hardenJoomla(const JoomlaSite& site, const std::vector<std::string>& actions);

}  // namespace tamrel::joomla

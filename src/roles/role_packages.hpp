#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "roles/tool_settings.hpp"

namespace tamrel::roles {

struct PackageRun {
    std::vector<std::string> installed;  // in installation order
    std::vector<std::string> failed;
};

// Installs the packages that dpkg does not list as installed, one apt-get run each, after
// waiting up to 300 s for the package manager's front-end lock and finishing any interrupted
// dpkg run. A package that fails (also one whose command passes its time limit) is logged and
// goes on the failed list; nothing stops the run.
PackageRun installRolePackages(std::string_view roles, const std::vector<std::string>& packages,
                               const InstallLimits& limits);

}  // namespace tamrel::roles

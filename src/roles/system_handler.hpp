#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::roles {

// The PHP branch routes of the system handler. Holds only the configuration: where the external
// PHP repository and the ionCube archive come from.
struct SystemHandler {
    const Config* cfg = nullptr;

    // POST /api/v1/php-versions/install (php_branches/): installs a branch with its modules.
    void InstallPHPVersion(http::Context& ctx) const;
    // DELETE /api/v1/php-versions/:version (php_branches/): removes a branch's packages.
    void RemovePHPVersion(http::Context& ctx) const;
    // GET /api/v1/php-versions/available (php_branches/): the branches the package index offers.
    void AvailablePHPVersions(http::Context& ctx) const;
    // GET /api/v1/php-versions/:version/modules (php_branches/): the modules a branch loads.
    void PHPModules(http::Context& ctx) const;
};

}  // namespace tamrel::roles

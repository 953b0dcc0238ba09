#pragma once

#include <memory>

#include "core/site_handler.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sites {

// The site handler's routes for a customer's own nginx directives and the .htaccess import.
struct DirectivesHandler {
    std::shared_ptr<const SiteHandlerState> state;

    // GET and PUT /api/v1/sites/:username/nginx-directives (site_custom_directives.cpp).
    void GetCustomDirectives(http::Context& ctx) const;
    void SetCustomDirectives(http::Context& ctx) const;
    // POST /api/v1/nginx/validate-directives: checks directives in a scratch configuration
    // (site_custom_directives.cpp).
    void ValidateNginxDirectives(http::Context& ctx) const;
    // POST /api/v1/sites/:username/import-htaccess (site_htaccess_import.cpp).
    void ImportHtaccess(http::Context& ctx) const;
};

}  // namespace tamrel::sites

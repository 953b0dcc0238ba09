#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/site_handler.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/provision_site.hpp"

namespace tamrel::sites {

// What a created site answers: the customer and domain of the request, the absolute document
// root and the PHP branch in use.
struct CreatedSite {
    std::string Username;
    std::string Domain;
    std::string DocumentRoot;
    std::string PHPVersion;

    static constexpr auto fields() {
        using R = CreatedSite;
        return std::tuple{field("username", &R::Username), field("domain", &R::Domain).domain(),
                          field("document_root", &R::DocumentRoot).path(),
                          field("php_version", &R::PHPVersion)};
    }
};

// Creates the site of `request`, whose values have all been checked (document root absolute
// inside the home, PHP branch the installed one to use) and whose customer is new or one of ours.
// Refuses with 409, before anything changes, while another creation holds the customer or the
// domain, when the site conflicts with an existing one, and when the customer's own PHP-FPM
// master cannot serve a PHP site; then provisions it (provisionSite, which undoes its changes
// when a required step fails) and refuses with 500 and the provisioning error when that fails.
Outcome<CreatedSite> createSite(const SiteHandlerState& handler, const CreateSiteRequest& request,
                                const SiteCreationPaths& paths = {});

}  // namespace tamrel::sites

#pragma once

#include <memory>

#include "core/site_handler.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The site handler's routes that hold the panel's list of customers and sites against the host:
// orphaned customer accounts and Apache vhost files, which customers are really present, and
// customer homes with a wrong owner or mode. Only the configuration of the shared state is read.
struct SiteHandler {
    std::shared_ptr<const SiteHandlerState> state;

    // POST /api/v1/system/orphans {"known_usernames"}: the names with a home, a passwd line under
    // WEB_ROOT or a shared pool that the panel does not know (orphan_routes.cpp).
    void ListOrphans(http::Context& ctx) const;
    // POST /api/v1/system/orphans/cleanup {"username"}: the site deletion for that name, which
    // refuses accounts the agent does not manage (orphan_routes.cpp).
    void CleanupOrphan(http::Context& ctx) const;
    // POST /api/v1/system/site-presence {"usernames"}: which of the names have both a home and an
    // account (orphan_routes.cpp).
    void CheckSitePresence(http::Context& ctx) const;
    // POST /api/v1/system/webroot-permissions {"usernames", "apply"}: the homes whose owner or
    // mode is not <name>:www-data 0710, repaired with "apply" (webroot_permissions.cpp).
    void WebrootPermissions(http::Context& ctx) const;
    // POST /api/v1/system/apache-orphans {"known_domains"}: the Apache vhost files of domains the
    // panel does not know (apache_orphans.cpp).
    void ListApacheOrphans(http::Context& ctx) const;
    // POST /api/v1/system/apache-orphans/cleanup {"domain"}: disables and removes one Apache
    // vhost file inside the web-server transaction (apache_orphans.cpp).
    void CleanupApacheOrphan(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools

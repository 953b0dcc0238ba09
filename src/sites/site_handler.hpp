#pragma once

#include <memory>

#include "core/site_handler.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sites {

// The site handler's routes that the sites folder answers, over the state all of them share.
struct SiteHandler {
    std::shared_ptr<const SiteHandlerState> state;

    // POST /api/v1/sites: creates a hosting site (site_create.cpp).
    void Create(http::Context& ctx) const;
    // PUT /api/v1/sites/:username/reconfigure: brings a site in line with the panel's settings
    // (site_reconfigure.cpp).
    void Reconfigure(http::Context& ctx) const;
    // DELETE /api/v1/sites/:username: removes everything the agent made for the customer's site
    // (site_delete.cpp).
    void Delete(http::Context& ctx) const;
    // GET /api/v1/sites/:username/status and …/disk-usage (site_status.cpp).
    void Status(http::Context& ctx) const;
    void DiskUsage(http::Context& ctx) const;
    // POST /api/v1/sites/:username/suspend and …/restore: the blocked page in place of the site
    // vhost and back (site_suspend.cpp).
    void Suspend(http::Context& ctx) const;
    void Restore(http::Context& ctx) const;
    // POST /api/v1/sites/:username/disable and …/enable: the customer's vhosts out of nginx and
    // Apache and back (site_enable.cpp).
    void Disable(http::Context& ctx) const;
    void Enable(http::Context& ctx) const;
    // POST /api/v1/redirect-vhost and DELETE /api/v1/redirect-vhost/:domain (redirect_vhost.cpp).
    void CreateRedirectVhost(http::Context& ctx) const;
    void DeleteRedirectVhost(http::Context& ctx) const;
    // DELETE /api/v1/sites/:username/vhost/:domain: one site vhost (remove_vhost.cpp).
    void RemoveVhost(http::Context& ctx) const;
    // POST /api/v1/sites/:username/staging-vhost (staging_vhost_route.cpp).
    void RenderStagingVhost(http::Context& ctx) const;
    // GET /api/v1/php-versions: the PHP branches whose FPM program is installed
    // (php_versions_route.cpp).
    void PHPVersions(http::Context& ctx) const;
};

}  // namespace tamrel::sites

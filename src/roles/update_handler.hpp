#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::roles {

// The routes of the host's software: what is installed and how it is kept up to date.
struct UpdateHandler {
    const Config* cfg = nullptr;

    // GET /api/v1/agent/sbom: the operating system, core packages and PHP branches installed
    // (updates/sbom_route.cpp).
    void GenerateSBOM(http::Context& ctx) const;

    // POST /api/v1/agent/configure-auto-updates and /php-auto-patch: write or remove the opt-in
    // unattended-upgrades snippets of the panel packages and of PHP patch releases
    // (updates/auto_update_routes.cpp).
    void ConfigureAutoUpdates(http::Context& ctx) const;
    void SetPHPAutoPatch(http::Context& ctx) const;

    // GET /api/v1/agent/package-versions: installed and best available versions of the panel and
    // agent packages (updates/package_versions_route.cpp).
    void PackageVersions(http::Context& ctx) const;
    // POST /api/v1/agent/upgrade-packages, /downgrade-packages and /php-patch: start a detached
    // package run that outlives the agent's restart; GET /api/v1/agent/upgrade-log follows it
    // (updates/upgrade_routes.cpp).
    void UpgradePackages(http::Context& ctx) const;
    void DowngradePackages(http::Context& ctx) const;
    void PatchPHP(http::Context& ctx) const;
    void UpgradeLog(http::Context& ctx) const;

    // POST /api/v1/agent/apt-channel: moves the panel packages between the repository's stable
    // and testing channels (updates/apt_channel_route.cpp).
    void SetAptChannel(http::Context& ctx) const;
};

}  // namespace tamrel::roles

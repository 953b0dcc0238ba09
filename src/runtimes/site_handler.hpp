#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The site handler's routes that the runtimes folder answers: a customer's application service
// and its dependencies, the managed runtime versions, and its containers with their tools. Holds
// the configuration for the web root that managed customers live in and for the Node.js release
// server.
struct SiteHandler {
    const Config* cfg;

    // POST /api/v1/sites/:username/app/control, GET …/app/status and …/app/logs
    // (app_control.cpp).
    void AppControl(http::Context& ctx) const;
    void AppStatus(http::Context& ctx) const;
    void AppLogs(http::Context& ctx) const;
    // POST /api/v1/sites/:username/app/install-deps: npm or pip as the customer
    // (app_install_deps.cpp).
    void AppInstallDeps(http::Context& ctx) const;
    // GET /api/v1/runtime-versions, POST …/install and …/uninstall (runtime_version_routes.cpp).
    void RuntimeVersions(http::Context& ctx) const;
    void InstallRuntimeVersion(http::Context& ctx) const;
    void UninstallRuntimeVersion(http::Context& ctx) const;
    // POST /api/v1/system/ensure-podman, …/ensure-gvisor, …/ensure-grype and …/scan-image: the
    // container tools and the image scan (container_tool_routes.cpp).
    void EnsurePodman(http::Context& ctx) const;
    void EnsureGvisor(http::Context& ctx) const;
    void EnsureGrype(http::Context& ctx) const;
    void ContainerScanImage(http::Context& ctx) const;
    // POST /api/v1/sites/:username/container/deploy, …/control, …/images/prune and GET …/status,
    // …/logs, …/images: the customer's rootless containers (container_routes.cpp).
    void ContainerDeploy(http::Context& ctx) const;
    void ContainerControl(http::Context& ctx) const;
    void ContainerStatus(http::Context& ctx) const;
    void ContainerLogs(http::Context& ctx) const;
    void ContainerImages(http::Context& ctx) const;
    void ContainerImagePrune(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes

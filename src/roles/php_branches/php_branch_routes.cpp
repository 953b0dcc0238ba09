// The PHP branch routes: each checks the branch against the branch pattern before it reaches a
// package name, a program name or a path.
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "roles/apt_keyring.hpp"
#include "roles/php_branches/php_branch_install.hpp"
#include "roles/php_branches/php_branch_queries.hpp"
#include "roles/system_handler.hpp"

namespace tamrel::roles {

namespace {

// The body of an install request; fields() ties the JSON key "version" to the member.
struct InstallPHPVersionRequest {
    std::string Version;

    static constexpr auto fields() {
        return std::tuple{requiredField("version", &InstallPHPVersionRequest::Version)};
    }
};

// The same pattern filters phpBranchesFromSearch, so each branch the available list offers is
// accepted here.
bool isPHPBranch(std::string_view version) {
    return patterns::matches(patterns::phpVersionPattern(), version);
}

}  // namespace

void SystemHandler::InstallPHPVersion(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<InstallPHPVersionRequest>("");
    if (!bound) return;
    const std::string& version = bound->Version;
    if (!isPHPBranch(version)) {
        return ctx.envelope(400, nullptr, "invalid version format", "Version muss X.Y sein");
    }
    // The install runs within the request, so the answer waits for the package steps, the service
    // start and the loader.
    auto installed = installPHPVersion(
        version, {.repositoryHost = cfg->phpRepositoryHost,
                  .repositoryKey = expectedKeyFingerprints(cfg->aptKeyFingerprints, "php"),
                  .ionCube = {.originUrl = cfg->ionCubeDownloadUrl, .sha256 = cfg->ionCubeSha256}});
    // Only failed core packages lead here; skipped modules still end in a 200. The error field
    // carries apt-get's output, the message a short text for the user.
    if (!installed) {
        return ctx.envelope(500, nullptr, installed.error().text(),
                            "PHP " + version + " Kern-Pakete nicht verfügbar");
    }
    // "installed" is a number, core packages included, while "skipped" is a list of names, or null
    // instead of an empty list.
    ctx.envelope(
        200,
        Json{{"installed", installed->installed.size()},
             {"skipped", installed->skipped.empty() ? Json(nullptr) : Json(installed->skipped)}},
        nullptr, phpInstallMessage(version, *installed));
}

void SystemHandler::RemovePHPVersion(http::Context& ctx) const {
    const std::string version(ctx.param("version"));
    if (!isPHPBranch(version)) return ctx.envelope(400, nullptr, "invalid version format", "");
    // Failures to stop or disable the service do not show here; only apt-get's result decides.
    if (auto removed = removePHPVersion(version); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(), "Deinstallation fehlgeschlagen");
    }
    ctx.envelope(200, nullptr, nullptr, "PHP " + version + " deinstalliert");
}

void SystemHandler::AvailablePHPVersions(http::Context& ctx) const {
    // A failed apt-cache also answers 200, with an empty list.
    ctx.envelope(200, Json(availablePHPVersions()), nullptr, "OK");
}

void SystemHandler::PHPModules(http::Context& ctx) const {
    const std::string version(ctx.param("version"));
    if (!isPHPBranch(version)) return ctx.envelope(400, nullptr, "invalid version", "");
    // An empty list may mean that the branch is not installed, as its php then cannot run.
    ctx.envelope(200, Json(phpModules(version)), nullptr, "OK");
}

}  // namespace tamrel::roles

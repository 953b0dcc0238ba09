/*
 * Answers four HTTP routes that install the host's container tools or scan an image for known
 * vulnerabilities. The three ensure routes run one installer each and share answerEnsured for the
 * reply. The scan route binds and checks its request, makes sure the scanner is installed, runs it
 * and returns the counts as JSON. The installers and the scan all get the request's stop token, so
 * they end with it.
 */
#include <chrono>
#include <functional>

#include "core/customer/subid.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "runtimes/containers/container_image_ref.hpp"
#include "runtimes/containers/container_scan.hpp"
#include "runtimes/containers/container_tools.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

constexpr auto scanTimeout = std::chrono::seconds(180);

struct ScanImageRequest {
    std::string image;
    static constexpr auto fields() {
        return std::tuple{requiredField("image", &ScanImageRequest::image)};
    }
};

// The answer of an ensure route: {"<tool>": "installed"}, or 500 with the install's error.
void answerEnsured(http::Context& ctx, const Result<void>& ensured, std::string_view tool,
                   std::string_view failureLog, std::string_view failureMessage) {
    if (!ensured) {
        logError(failureLog, {{"error", ensured.error().text()}});
        return ctx.envelope(500, nullptr, ensured.error().text(), failureMessage);
    }
    ctx.envelope(200, Json{{std::string(tool), "installed"}}, nullptr, "OK");
}

}  // namespace

void SiteHandler::EnsurePodman(http::Context& ctx) const {
    // ensurePodman also succeeds when podman was there before, so the migration runs on each
    // successful call, and only a failed install skips it. Its outcome does not reach the answer.
    auto ensured = ensurePodman({.stop = ctx.stopToken()});
    // A host that just got podman gives its existing customers their id ranges.
    if (ensured) RunSubIDMigration();
    answerEnsured(ctx, ensured, "podman", "container: ensure-podman failed",
                  "podman install failed");
}

void SiteHandler::EnsureGvisor(http::Context& ctx) const {
    answerEnsured(ctx, ensureGvisor({.stop = ctx.stopToken()}, *cfg), "gvisor",
                  "container: ensure-gvisor failed", "gvisor install failed");
}

void SiteHandler::EnsureGrype(http::Context& ctx) const {
    answerEnsured(ctx, ensureGrype({.stop = ctx.stopToken()}, *cfg), "grype",
                  "container: ensure-grype failed", "grype install failed");
}

void SiteHandler::ContainerScanImage(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ScanImageRequest>("");
    if (!req) return;
    // scanImageCVEs expects a reference that is already checked, so this test has to stay ahead of
    // it. It also avoids an install for a request that cannot be scanned.
    if (!validContainerImage(req->image)) {
        return ctx.envelope(400, nullptr, "invalid image reference", "");
    }
    if (auto ready = ensureGrype({.stop = ctx.stopToken()}, *cfg); !ready) {
        logError("container: ensure-grype failed", {{"error", ready.error().text()}});
        return ctx.envelope(503, nullptr, "grype_not_installed", "CVE-Scanner nicht installiert");
    }
    // The deadline is computed after ensureGrype has returned, so a slow first install does not
    // use up the scan's 180 seconds.
    auto scanned = scanImageCVEs(
        {.deadline = std::chrono::steady_clock::now() + scanTimeout, .stop = ctx.stopToken()},
        req->image);
    if (!scanned) return ctx.envelope(502, nullptr, scanned.error().text(), "Scan fehlgeschlagen");
    ctx.envelope(200, toJson(*scanned), nullptr, "OK");
}

}  // namespace tamrel::runtimes

/*
 * Carries out a version change and turns its failures into refusals that pair a German message
 * with the technical reason. Node goes through the release functions, Python through apt-get. A
 * Python removal is simulated first and goes on only if nothing beyond the requested packages
 * would go. Type and version must be checked by the caller, as neither function does so.
 */
#include "runtimes/versions/runtime_version_changes.hpp"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log/log.hpp"
#include "core/text/last_line.hpp"
#include "runtimes/versions/node_release.hpp"
#include "runtimes/versions/python_packages.hpp"

namespace tamrel::runtimes {

namespace {

constexpr auto installTimeout = std::chrono::seconds(360);
constexpr auto uninstallTimeout = std::chrono::seconds(180);
constexpr std::string_view removalRefused =
    "Python-Version konnte nicht entfernt werden (evtl. System-Abhängigkeit)";

// Only for a run that is not ok, because `failure` is read without a test.
std::unexpected<Refusal> packageFailure(const exec::CheckedRun& ran, std::string_view message) {
    logError("python runtime packages failed", {{"error", ran.error()}});
    return refuse(500, ran.failure->text(), std::string(message),
                  toJson(PackageStepOutput{.output = text::lastLine(ran.result.out)}));
}

}  // namespace

Outcome<RuntimeVersionChanged> installRuntimeVersion(const RuntimeVersionRequest& req,
                                                     const std::string& nodeReleaseUrl,
                                                     std::stop_token stop) {
    // A point in time rather than a duration, so the steps share the 360 seconds: a Node download
    // gets what the earlier steps, including a wait for the major's lock, left over.
    auto deadline = std::chrono::steady_clock::now() + installTimeout;
    if (req.type == "nodejs") {
        auto installed =
            installNodeBinary(nodeReleaseUrl, req.version, {.deadline = deadline, .stop = stop});
        if (!installed) {
            logError("node runtime install failed",
                     {{"major", req.version}, {"error", installed.error()}});
            return refuse(500, installed.error().text(), "Node-Installation fehlgeschlagen");
        }
        // No success line here, because installNodeBinary logs it with the exact release.
        return RuntimeVersionChanged{.version = req.version};
    }
    exec::CheckedRun ran = installPythonPackages(req.version, {.deadline = deadline, .stop = stop});
    if (!ran.ok()) return packageFailure(ran, "Python-Installation fehlgeschlagen");
    logInfo("python runtime installed", {{"version", req.version}});
    return RuntimeVersionChanged{.version = req.version};
}

Outcome<RuntimeVersionChanged> uninstallRuntimeVersion(const RuntimeVersionRequest& req,
                                                       std::stop_token stop) {
    // This branch takes neither a deadline nor the stop token: once begun, the tree removal runs
    // until it is done or fails.
    if (req.type == "nodejs") {
        if (auto removed = removeNodeMajor(req.version); !removed) {
            logError("node runtime removal failed",
                     {{"major", req.version}, {"error", removed.error()}});
            return refuse(500, removed.error().text(), "Node-Version konnte nicht entfernt werden");
        }
        logInfo("node runtime removed", {{"major", req.version}});
        return RuntimeVersionChanged{.version = req.version};
    }
    // One deadline covers both runs: a simulation of 30 seconds leaves 150 for the removal.
    PackageStop packageStop{.deadline = std::chrono::steady_clock::now() + uninstallTimeout,
                            .stop = stop};
    // Filled only when the result is nullopt; with a list, even an empty one, it stays as
    // constructed.
    exec::CheckedRun failed;
    auto extra = extraRemovals(req.version, packageStop, failed);
    if (!extra) return packageFailure(failed, removalRefused);
    if (!extra->empty()) {
        std::string joined = fmt::format("{}", fmt::join(*extra, " "));
        logError("python runtime removal refused",
                 {{"version", req.version}, {"would_remove", joined}});
        return refuse(500, "removal would also remove other packages: " + joined,
                      std::string(removalRefused),
                      toJson(PackageStepOutput{.output = "would also remove: " + joined}));
    }
    exec::CheckedRun ran = removePythonPackages(req.version, packageStop);
    if (!ran.ok()) return packageFailure(ran, removalRefused);
    logInfo("python runtime removed", {{"version", req.version}});
    return RuntimeVersionChanged{.version = req.version};
}

}  // namespace tamrel::runtimes

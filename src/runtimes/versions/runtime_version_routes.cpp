#include <chrono>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/last_line.hpp"
#include "runtimes/versions/node_release.hpp"
#include "runtimes/versions/python_packages.hpp"
#include "runtimes/versions/runtime_versions.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

struct RuntimeVersionRequest {
    std::string type;
    std::string version;
    static constexpr auto fields() {
        return std::tuple{field("type", &RuntimeVersionRequest::type),
                          field("version", &RuntimeVersionRequest::version)};
    }
};

constexpr auto installTimeout = std::chrono::seconds(360);
constexpr auto uninstallTimeout = std::chrono::seconds(180);
constexpr std::string_view removalRefused =
    "Python-Version konnte nicht entfernt werden (evtl. System-Abhängigkeit)";

// Checks the version of the request's type; answers and returns false when it fails.
bool versionValid(http::Context& ctx, const RuntimeVersionRequest& req) {
    if (req.type == "nodejs" && !patterns::matches(patterns::nodeMajorPattern(), req.version)) {
        ctx.envelope(400, nullptr, "invalid version", "Ungültige Node-Version");
        return false;
    }
    if (req.type == "python" && !patterns::matches(patterns::pythonVersionPattern(), req.version)) {
        ctx.envelope(400, nullptr, "invalid version", "Ungültige Python-Version");
        return false;
    }
    if (req.type != "nodejs" && req.type != "python") {
        ctx.envelope(400, nullptr, "unsupported type", "Nur nodejs/python");
        return false;
    }
    return true;
}

void answerPackageFailure(http::Context& ctx, const exec::CheckedRun& ran,
                          std::string_view message) {
    logError("python runtime packages failed", {{"error", ran.error()}});
    ctx.envelope(500, Json{{"output", text::lastLine(ran.result.out)}}, ran.failure->text(),
                 message);
}

void answerDone(http::Context& ctx, const RuntimeVersionRequest& req) {
    ctx.envelope(200, Json{{"version", req.version}}, nullptr, "OK");
}

}  // namespace

void SiteHandler::RuntimeVersions(http::Context& ctx) const {
    std::string_view type = ctx.query("type").value_or("");
    std::vector<std::string> versions = type == "nodejs"   ? detectNodeVersions()
                                        : type == "python" ? detectPythonVersions()
                                                           : std::vector<std::string>{};
    ctx.envelope(200, Json(versions), nullptr, "OK");
}

void SiteHandler::InstallRuntimeVersion(http::Context& ctx) const {
    auto req = ctx.bindJson<RuntimeVersionRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (!versionValid(ctx, *req)) return;
    auto deadline = std::chrono::steady_clock::now() + installTimeout;
    if (req->type == "nodejs") {
        auto installed = installNodeBinary(cfg->nodeReleaseUrl, req->version,
                                           {.deadline = deadline, .stop = ctx.stopToken()});
        if (!installed) {
            logError("node runtime install failed",
                     {{"major", req->version}, {"error", installed.error()}});
            return ctx.envelope(500, nullptr, installed.error().text(),
                                "Node-Installation fehlgeschlagen");
        }
        return answerDone(ctx, *req);
    }
    exec::CheckedRun ran =
        installPythonPackages(req->version, {.deadline = deadline, .stop = ctx.stopToken()});
    if (!ran.ok()) return answerPackageFailure(ctx, ran, "Python-Installation fehlgeschlagen");
    logInfo("python runtime installed", {{"version", req->version}});
    answerDone(ctx, *req);
}

void SiteHandler::UninstallRuntimeVersion(http::Context& ctx) const {
    auto req = ctx.bindJson<RuntimeVersionRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (!versionValid(ctx, *req)) return;
    if (req->type == "nodejs") {
        if (auto removed = removeNodeMajor(req->version); !removed) {
            logError("node runtime removal failed",
                     {{"major", req->version}, {"error", removed.error()}});
            return ctx.envelope(500, nullptr, removed.error().text(),
                                "Node-Version konnte nicht entfernt werden");
        }
        logInfo("node runtime removed", {{"major", req->version}});
        return answerDone(ctx, *req);
    }
    PackageStop stop{.deadline = std::chrono::steady_clock::now() + uninstallTimeout,
                     .stop = ctx.stopToken()};
    exec::CheckedRun failed;
    auto extra = extraRemovals(req->version, stop, failed);
    if (!extra) return answerPackageFailure(ctx, failed, removalRefused);
    if (!extra->empty()) {
        std::string joined = fmt::format("{}", fmt::join(*extra, " "));
        logError("python runtime removal refused",
                 {{"version", req->version}, {"would_remove", joined}});
        return ctx.envelope(500, Json{{"output", "would also remove: " + joined}},
                            "removal would also remove other packages: " + joined, removalRefused);
    }
    exec::CheckedRun ran = removePythonPackages(req->version, stop);
    if (!ran.ok()) return answerPackageFailure(ctx, ran, removalRefused);
    logInfo("python runtime removed", {{"version", req->version}});
    answerDone(ctx, *req);
}

}  // namespace tamrel::runtimes

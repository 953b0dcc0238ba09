/*
 * Answers the routes that list, install and remove runtime versions. A change binds the JSON body,
 * checks type and version, runs with the request's stop token and answers either the refusal or
 * the changed version. The check must come first, because the version goes on into paths and
 * package names, and a type other than nodejs is treated as python there.
 */
#include <string>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/site_handler.hpp"
#include "runtimes/versions/runtime_version_changes.hpp"
#include "runtimes/versions/runtime_versions.hpp"

namespace tamrel::runtimes {

namespace {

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
    // The two checks above look at the version only for their own type, so an unknown type passes
    // both and ends here.
    if (req.type != "nodejs" && req.type != "python") {
        ctx.envelope(400, nullptr, "unsupported type", "Nur nodejs/python");
        return false;
    }
    return true;
}

}  // namespace

void SiteHandler::RuntimeVersions(http::Context& ctx) const {
    std::string_view type = ctx.query("type").value_or("");
    // A missing or unknown type gives an empty list with status 200, not an error.
    std::vector<std::string> versions = type == "nodejs"   ? detectNodeVersions()
                                        : type == "python" ? detectPythonVersions()
                                                           : std::vector<std::string>{};
    ctx.envelope(200, Json(versions), nullptr, "OK");
}

void SiteHandler::InstallRuntimeVersion(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<RuntimeVersionRequest>("");
    if (!req) return;
    // versionValid has sent the 400 itself, so a second answer must not follow.
    if (!versionValid(ctx, *req)) return;
    auto installed = installRuntimeVersion(*req, cfg->nodeReleaseUrl, ctx.stopToken());
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, toJson(*installed), nullptr, "OK");
}

void SiteHandler::UninstallRuntimeVersion(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<RuntimeVersionRequest>("");
    if (!req) return;
    if (!versionValid(ctx, *req)) return;
    auto removed = uninstallRuntimeVersion(*req, ctx.stopToken());
    if (!removed) return answerRefusal(ctx, removed.error());
    ctx.envelope(200, toJson(*removed), nullptr, "OK");
}

}  // namespace tamrel::runtimes

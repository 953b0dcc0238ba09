#include <chrono>
#include <string>
#include <vector>

#include "core/exec/run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/containers/container_deploy.hpp"
#include "runtimes/containers/container_podman.hpp"
#include "runtimes/containers/container_tools.hpp"
#include "runtimes/containers/container_user.hpp"
#include "runtimes/log_lines.hpp"
#include "runtimes/site_handler.hpp"
#include "runtimes/containers/subid.hpp"

namespace tamrel::runtimes {

namespace {

using std::chrono::seconds;

constexpr auto deployTimeout = seconds(300);
constexpr auto controlTimeout = seconds(60);
constexpr auto statusTimeout = seconds(15);
constexpr auto logsTimeout = seconds(15);
constexpr auto imagesTimeout = seconds(20);
constexpr auto pruneTimeout = seconds(60);

constexpr const char* statusFormat =
    "{{.State.Status}}|{{if .State.Health}}{{.State.Health.Status}}{{else}}n/a{{end}}|"
    "{{.State.StartedAt}}|{{.OCIRuntime}}";

struct ContainerControlRequest {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &ContainerControlRequest::action)};
    }
};

// The request's own time limit, ending early when the panel hangs up.
TransferStop limitOf(const http::Context& ctx, std::chrono::seconds limit) {
    return {.deadline = std::chrono::steady_clock::now() + limit, .stop = ctx.stopToken()};
}

std::string roleOf(const http::Context& ctx) {
    return std::string(ctx.query("role").value_or(""));
}

// Makes podman and the customer ready for a deployment, answering the request when it cannot.
bool ensurePodmanAndUser(http::Context& ctx, const std::string& user) {
    if (!exec::lookPath("podman")) {
        logInfo("container: podman missing, self-installing before deploy");
        if (auto installed = ensurePodman({.stop = ctx.stopToken()}); !installed) {
            logError("container: on-demand podman install failed",
                     {{"error", installed.error().text()}});
            ctx.envelope(503, nullptr, "podman_not_installed",
                         "Container-Runtime nicht installiert");
            return false;
        }
        RunSubIDMigration();
    }
    if (auto ready = ensureContainerUser(user); !ready) {
        logError("container: user prep failed", {{"user", user}, {"error", ready.error().text()}});
        ctx.envelope(500, nullptr, ready.error().text(), "Container-User-Setup fehlgeschlagen");
        return false;
    }
    return true;
}

void writeDeployError(http::Context& ctx, const ContainerDeployError& failure) {
    Json data = failure.scan ? Json{{"scan", toJson(*failure.scan)}} : Json(nullptr);
    ctx.envelope(failure.status, std::move(data), failure.err, failure.message);
}

// Runs podman for a route; a command that cannot be prepared is answered with 500 and nullopt.
std::optional<exec::RunResult> podmanFor(http::Context& ctx, const TransferStop& stop,
                                         const std::string& user,
                                         const std::vector<std::string>& args,
                                         exec::Capture capture) {
    auto ran = runPodman(stop, user, args, capture);
    if (!ran) {
        ctx.envelope(500, nullptr, ran.error().text(), "");
        return std::nullopt;
    }
    return std::move(*ran);
}

}  // namespace

void SiteHandler::ContainerDeploy(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJson<ContainerDeployRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    // The request is checked before anything is installed or prepared for it.
    if (auto refused = checkDeployRequest(*req)) return writeDeployError(ctx, *refused);
    if (!ensurePodmanAndUser(ctx, customer->name)) return;
    auto deployed = deployContainer(limitOf(ctx, deployTimeout), *cfg, *customer, "", *req);
    if (!deployed) return writeDeployError(ctx, deployed.error());
    logInfo("container: deployed", {{"user", customer->name}, {"image", req->image}});
    ctx.envelope(200,
                 Json{{"name", deployed->name},
                      {"host_port", req->hostPort},
                      {"scan", deployed->scan ? toJson(*deployed->scan) : Json(nullptr)}},
                 nullptr, "Container gestartet");
}

void SiteHandler::ContainerControl(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJson<ContainerControlRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    std::string name = containerName(customer->name, roleOf(ctx));
    std::vector<std::string> args;
    if (req->action == "start" || req->action == "stop" || req->action == "restart") {
        args = {req->action, name};
    } else if (req->action == "remove") {
        args = {"rm", "-f", name};
    } else {
        return ctx.envelope(400, nullptr, "invalid action", "");
    }
    auto ran =
        podmanFor(ctx, limitOf(ctx, controlTimeout), customer->name, args, exec::Capture::combined);
    if (!ran) return;
    if (!ran->ok()) return ctx.envelope(500, nullptr, podmanFailure(*ran), "Aktion fehlgeschlagen");
    logInfo("container: action",
            {{"user", customer->name}, {"name", name}, {"action", req->action}});
    ctx.envelope(200, Json{{"action", req->action}}, nullptr, "OK");
}

// The read routes take a name without an account too: preparing podman for it fails, which they
// answer with 500 and the lookup's error.
void SiteHandler::ContainerStatus(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    auto ran = podmanFor(ctx, limitOf(ctx, statusTimeout), *user,
                         {"inspect", "-f", statusFormat, containerName(*user, roleOf(ctx))},
                         exec::Capture::separate);
    if (!ran) return;
    if (!ran->ok()) return ctx.envelope(200, Json{{"exists", false}}, nullptr, "OK");
    std::string_view rest = text::trimSpace(ran->out);
    std::vector<std::string> parts;
    while (parts.size() < 3) {
        size_t bar = rest.find('|');
        if (bar == std::string_view::npos) break;
        parts.emplace_back(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
    parts.emplace_back(rest);
    parts.resize(4);
    ctx.envelope(200,
                 Json{{"exists", true},
                      {"status", parts[0]},
                      {"health", parts[1]},
                      {"since", parts[2]},
                      {"gvisor", parts[3].find("runsc") != std::string::npos}},
                 nullptr, "OK");
}

void SiteHandler::ContainerLogs(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    int lines = logLinesAsked(ctx.query("lines"));
    auto ran =
        podmanFor(ctx, limitOf(ctx, logsTimeout), *user,
                  {"logs", "--tail", std::to_string(lines), containerName(*user, roleOf(ctx))},
                  exec::Capture::combined);
    if (!ran) return;
    ctx.envelope(200, Json{{"logs", ran->out}}, nullptr, "OK");
}

void SiteHandler::ContainerImages(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    auto ran = podmanFor(ctx, limitOf(ctx, imagesTimeout), *user, {"images", "--format", "json"},
                         exec::Capture::separate);
    if (!ran) return;
    Json images = Json::array();
    Json listed = ran->ok() ? Json::parse(ran->out, nullptr, false) : Json();
    if (listed.is_array()) {
        for (const Json& entry : listed) {
            if (!entry.is_object()) continue;
            Json names = entry.value("Names", Json::array());
            std::string name = names.is_array() && !names.empty() && names[0].is_string()
                                   ? names[0].get<std::string>()
                                   : "<none>";
            Json size = entry.value("Size", Json(0));
            Json created = entry.value("Created", Json(0));
            images.push_back(
                Json{{"name", name},
                     {"size", size.is_number_integer() ? size.get<std::int64_t>() : 0},
                     {"created", created.is_number_integer() ? created.get<std::int64_t>() : 0}});
        }
    }
    ctx.envelope(200, std::move(images), nullptr, "OK");
}

void SiteHandler::ContainerImagePrune(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto ran = podmanFor(ctx, limitOf(ctx, pruneTimeout), customer->name,
                         {"image", "prune", "-a", "-f"}, exec::Capture::combined);
    if (!ran) return;
    if (!ran->ok()) return ctx.envelope(500, nullptr, podmanFailure(*ran), "Prune fehlgeschlagen");
    ctx.envelope(200, Json{{"output", std::string(text::trimSpace(ran->out))}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes

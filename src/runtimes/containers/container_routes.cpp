/*
 * Answers the panel's container routes. Each handler looks up the customer, reads its input, runs
 * one container operation under its own deadline and writes a JSON envelope. Where the lookup or
 * the body yields nothing, the handler returns without writing, as the helper it called has the
 * request to answer. Routes that change something look the customer up with appCustomer, those
 * that only read with appCustomerToRead.
 */
#include <chrono>
#include <string>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/containers/container_actions.hpp"
#include "runtimes/containers/container_deploy.hpp"
#include "runtimes/containers/container_deploy_run.hpp"
#include "runtimes/log_lines.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

using std::chrono::seconds;

// Spans the whole deployCustomerContainer call: the deadline is set once before it starts, so its
// steps share these 300 seconds rather than getting them anew.
constexpr auto deployTimeout = seconds(300);
constexpr auto controlTimeout = seconds(60);
constexpr auto statusTimeout = seconds(15);
constexpr auto logsTimeout = seconds(15);
constexpr auto imagesTimeout = seconds(20);
constexpr auto pruneTimeout = seconds(60);

// The action is not a required field, and the handler passes it on as it came; which actions exist
// is for controlContainer to decide.
struct ContainerControlRequest {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &ContainerControlRequest::action)};
    }
};

// The request's own time limit, ending early when the panel hangs up.
TransferStop limitOf(const http::Context& ctx, std::chrono::seconds limit) {
    // The steady clock keeps the limit right when the system time is changed. The time starts with
    // this call, so reading the body does not count.
    return {.deadline = std::chrono::steady_clock::now() + limit, .stop = ctx.stopToken()};
}

// Without the query parameter the role is "", the primary container.
std::string roleOf(const http::Context& ctx) {
    return std::string(ctx.query("role").value_or(""));
}

// A failure that carries a scan sends it as data, so the panel can show what blocked the image;
// otherwise data is null.
void writeDeployError(http::Context& ctx, const ContainerDeployError& failure) {
    Json data = failure.scan ? Json{{"scan", toJson(*failure.scan)}} : Json(nullptr);
    ctx.envelope(failure.status, std::move(data), failure.err, failure.message);
}

}  // namespace

void SiteHandler::ContainerDeploy(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJsonOr400<ContainerDeployRequest>("");
    if (!req) return;
    // The request is checked before anything is installed or prepared for it.
    if (auto refused = checkDeployRequest(*req)) return writeDeployError(ctx, *refused);
    // No role is read here: a deployment through this route concerns the primary container, while
    // control, status and logs accept a role.
    auto deployed = deployCustomerContainer(limitOf(ctx, deployTimeout), *cfg, *customer, *req);
    if (!deployed) return writeDeployError(ctx, deployed.error());
    // The port comes from the request because the outcome holds only the name and the scan.
    ctx.envelope(200,
                 toJson(ContainerDeployed{
                     .name = deployed->name, .hostPort = req->hostPort, .scan = deployed->scan}),
                 nullptr, "Container gestartet");
}

void SiteHandler::ContainerControl(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJsonOr400<ContainerControlRequest>("");
    if (!req) return;
    auto done =
        controlContainer({.user = customer->name, .role = roleOf(ctx), .action = req->action},
                         limitOf(ctx, controlTimeout));
    if (!done) return tamrel::answerRefusal(ctx, done.error());
    ctx.envelope(200, Json{{"action", req->action}}, nullptr, "OK");
}

// The read routes take a name without an account too: preparing podman for it fails, which they
// answer with 500 and the lookup's error.
void SiteHandler::ContainerStatus(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    auto state = containerState(*user, roleOf(ctx), limitOf(ctx, statusTimeout));
    if (!state) return tamrel::answerRefusal(ctx, state.error());
    // A container that does not exist is a regular answer, 200 with "exists" alone, so the panel
    // need not treat it as an error.
    if (!state->exists) return ctx.envelope(200, Json{{"exists", false}}, nullptr, "OK");
    ctx.envelope(200, toJson(*state), nullptr, "OK");
}

void SiteHandler::ContainerLogs(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    int lines = logLinesAsked(ctx.query("lines"));
    auto log = containerLog(*user, roleOf(ctx), lines, limitOf(ctx, logsTimeout));
    if (!log) return tamrel::answerRefusal(ctx, log.error());
    ctx.envelope(200, Json{{"logs", *log}}, nullptr, "OK");
}

void SiteHandler::ContainerImages(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    // Images are listed for the user as a whole, so no role is taken.
    auto listed = containerImages(*user, limitOf(ctx, imagesTimeout));
    if (!listed) return tamrel::answerRefusal(ctx, listed.error());
    // Starts as an array so that a customer without images gets [] and not null.
    Json images = Json::array();
    for (const ContainerImage& image : *listed) images.push_back(toJson(image));
    ctx.envelope(200, std::move(images), nullptr, "OK");
}

void SiteHandler::ContainerImagePrune(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto output = pruneContainerImages(customer->name, limitOf(ctx, pruneTimeout));
    if (!output) return tamrel::answerRefusal(ctx, output.error());
    ctx.envelope(200, Json{{"output", *output}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes

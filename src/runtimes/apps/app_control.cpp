#include <chrono>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/systemd/app_service_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/log_lines.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

struct AppControlRequest {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &AppControlRequest::action)};
    }
};

constexpr auto journalTimeout = std::chrono::seconds(10);

}  // namespace

void SiteHandler::AppControl(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJson<AppControlRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    const std::string& action = req->action;
    if (action != "start" && action != "stop" && action != "restart") {
        return ctx.envelope(400, nullptr, "invalid action", "");
    }
    std::string unit = systemd::appServiceName(customer->name);
    // A unit that failed before refuses to start until its failed state is cleared.
    if (action != "stop") (void)systemd::resetFailed(unit);
    exec::CheckedRun ran = action == "start"  ? systemd::start(unit)
                           : action == "stop" ? systemd::stop(unit)
                                              : systemd::restart(unit);
    if (!ran.ok()) {
        std::string why(ran.said().empty() ? ran.failure->text() : ran.said());
        logError("app service action failed",
                 {{"unit", unit}, {"action", action}, {"error", ran.error()}});
        return ctx.envelope(500, nullptr, why, "Aktion fehlgeschlagen");
    }
    logInfo("app service action", {{"unit", unit}, {"action", action}});
    ctx.envelope(200, Json{{"action", action}}, nullptr, "OK");
}

void SiteHandler::AppStatus(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    exec::CheckedRun shown = systemd::show(
        systemd::appServiceName(*user),
        {"LoadState", "ActiveState", "SubState", "MainPID", "ExecMainStartTimestamp"});
    systemd::UnitProperties props = systemd::properties(shown.result.out);
    auto prop = [&](std::string_view key) {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    };
    ctx.envelope(200,
                 Json{{"exists", prop("LoadState") == "loaded"},
                      {"active_state", prop("ActiveState")},
                      {"sub_state", prop("SubState")},
                      {"main_pid", prop("MainPID")},
                      {"since", prop("ExecMainStartTimestamp")}},
                 nullptr, "OK");
}

void SiteHandler::AppLogs(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    int lines = logLinesAsked(ctx.query("lines"));
    // Whatever journalctl printed is the answer, also when it exits non-zero.
    exec::CheckedRun read =
        exec::runChecked({"journalctl", "-u", systemd::appServiceName(*user), "-n",
                          std::to_string(lines), "--no-pager", "--output=short-iso"},
                         {.capture = exec::Capture::combined,
                          .deadline = std::chrono::steady_clock::now() + journalTimeout});
    ctx.envelope(200, Json{{"logs", read.result.out}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes

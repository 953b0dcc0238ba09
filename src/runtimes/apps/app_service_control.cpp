/*
 * Starts, stops and restarts a customer's application unit, and reads its state and its journal.
 * The functions share no state; what ties them together is the unit name, which each derives from
 * the user through systemd::appServiceName. The action reports a failure to its caller, while the
 * two readers give back whatever they obtained.
 */
#include "runtimes/apps/app_service_control.hpp"

#include <chrono>
#include <utility>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/systemd/app_service_name.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::runtimes {

namespace {

constexpr auto journalTimeout = std::chrono::seconds(10);

}  // namespace

Result<void> controlAppService(const AppServiceAction& request, std::stop_token stop) {
    const std::string& action = request.action;
    std::string unit = systemd::appServiceName(request.user);
    systemd::CallLimits limits{.stop = std::move(stop)};
    // The result is dropped on purpose: whether the action worked is judged by the start or
    // restart alone.
    if (action != "stop") (void)systemd::resetFailed(unit);
    // Whatever is neither "start" nor "stop" ends as a restart, an empty text too, so callers must
    // check the action beforehand.
    exec::CheckedRun ran = action == "start"  ? systemd::start(unit, limits)
                           : action == "stop" ? systemd::stop(unit, limits)
                                              : systemd::restart(unit, limits);
    if (!ran.ok()) {
        logError("app service action failed",
                 {{"unit", unit}, {"action", action}, {"error", ran.error()}});
        // The failure may be dereferenced here because ok() was false.
        return fail(std::string(ran.said().empty() ? ran.failure->text() : ran.said()));
    }
    logInfo("app service action", {{"unit", unit}, {"action", action}});
    return {};
}

AppServiceState appServiceState(const std::string& user, std::stop_token stop) {
    exec::CheckedRun shown =
        systemd::show(systemd::appServiceName(user),
                      {"LoadState", "ActiveState", "SubState", "MainPID", "ExecMainStartTimestamp"},
                      std::move(stop));
    systemd::UnitProperties props = systemd::properties(shown.result.out);
    // A property systemd did not print reads as empty. With no output at all "exists" is therefore
    // false, since "" is not "loaded".
    auto prop = [&](std::string_view key) {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    };
    return {.exists = prop("LoadState") == "loaded",
            .activeState = prop("ActiveState"),
            .subState = prop("SubState"),
            .mainPid = prop("MainPID"),
            .since = prop("ExecMainStartTimestamp")};
}

std::string appServiceLog(const std::string& user, int lines, std::stop_token stop) {
    exec::CheckedRun read =
        exec::runChecked({"journalctl", "-u", systemd::appServiceName(user), "-n",
                          std::to_string(lines), "--no-pager", "--output=short-iso"},
                         {.capture = exec::Capture::combined,
                          .deadline = std::chrono::steady_clock::now() + journalTimeout,
                          .stop = std::move(stop)});
    return std::move(read.result.out);
}

}  // namespace tamrel::runtimes

#include "hostadmin/services/service_status.hpp"

#include <chrono>

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/systemctl_show.hpp"

namespace tamrel::hostadmin {

namespace {

using namespace std::chrono_literals;

// A systemd that does not answer must not hold the overview.
constexpr auto systemctlTimeout = 15s;

exec::RunOptions bounded(std::stop_token stop) {
    return {.deadline = std::chrono::steady_clock::now() + systemctlTimeout, .stop = stop};
}

// The unit-file states of an installed unit that is meant to run.
bool meantToRun(std::string_view unitFileState) {
    for (std::string_view state : {"enabled", "enabled-runtime", "static", "alias", "indirect"}) {
        if (unitFileState == state) return true;
    }
    return false;
}

}  // namespace

ServiceStatus serviceStatus(std::string_view unit, std::stop_token stop) {
    ServiceStatus status{.Name = std::string(unit)};
    exec::CheckedRun shown = exec::runChecked(
        {"systemctl", "show", "--no-pager", "--property=ActiveState,SubState", std::string(unit)},
        bounded(stop));
    if (!shown.ok()) return status;
    auto props = runtimes::parseSystemctlShow(shown.result.out);
    if (auto sub = props.find("SubState"); sub != props.end()) status.SubState = sub->second;
    if (auto active = props.find("ActiveState"); active != props.end()) {
        status.Status = active->second;
        status.Active = active->second == "active";
    }
    return status;
}

std::vector<ServiceStatus> hostingServices(std::stop_token stop) {
    std::vector<ServiceStatus> kept;
    for (std::string_view unit : hostingServiceUnits) {
        ServiceStatus status = serviceStatus(unit, stop);
        if (status.Status == "unknown") continue;
        if (!status.Active) {
            // Its exit status says nothing more than its output.
            exec::CheckedRun enabled =
                exec::runChecked({"systemctl", "is-enabled", std::string(unit)}, bounded(stop));
            if (!meantToRun(text::trimSpace(enabled.result.out))) continue;
        }
        kept.push_back(std::move(status));
    }
    return kept;
}

}  // namespace tamrel::hostadmin

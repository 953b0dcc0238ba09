/*
 * Asks systemd for the state of the hosting units and keeps those worth showing. hostingServices
 * walks the fixed unit list, has serviceStatus read each unit, and asks for the unit-file state
 * only where the unit is not active. Nothing is kept between calls.
 */
#include "hostadmin/services/service_status.hpp"

#include "core/systemd/systemctl.hpp"

namespace tamrel::hostadmin {

namespace {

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
    exec::CheckedRun shown = systemd::show(unit, {"ActiveState", "SubState"}, stop);
    if (!shown.ok()) return status;
    systemd::UnitProperties props = systemd::properties(shown.result.out);
    if (auto sub = props.find("SubState"); sub != props.end()) status.SubState = sub->second;
    if (auto active = props.find("ActiveState"); active != props.end()) {
        status.Status = active->second;
        // Exact match, so a unit that is "activating" or "reloading" counts as not active and has
        // to pass the unit-file check in hostingServices.
        status.Active = active->second == "active";
    }
    return status;
}

std::vector<ServiceStatus> hostingServices(std::stop_token stop) {
    std::vector<ServiceStatus> kept;
    for (std::string_view unit : hostingServiceUnits) {
        ServiceStatus status = serviceStatus(unit, stop);
        if (status.Status == "unknown") continue;
        // A stopped unit stays when it is "enabled" and is dropped when it is "disabled".
        if (!status.Active && !meantToRun(systemd::unitFileState(unit, stop))) continue;
        kept.push_back(std::move(status));
    }
    return kept;
}

}  // namespace tamrel::hostadmin

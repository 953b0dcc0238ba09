#pragma once

#include <stop_token>
#include <string>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// A start, stop or restart of a customer's application unit ("start", "stop" or "restart",
// already checked, for a checked and managed customer).
struct AppServiceAction {
    std::string user;
    std::string action;
};

// Carries the action out; before a start or restart the unit's failed state is cleared, since a
// unit that failed before refuses to start until then. A failure is logged and fails with what
// systemctl said, or the run's failure when it said nothing.
Result<void> controlAppService(const AppServiceAction& request, std::stop_token stop = {});

// The application unit's state as systemd shows it; every field is empty when systemd does not
// answer.
struct AppServiceState {
    bool exists = false;  // the unit is loaded
    std::string activeState;
    std::string subState;
    std::string mainPid;
    std::string since;  // when its main process started

    static constexpr auto fields() {
        using S = AppServiceState;
        return std::tuple{field("exists", &S::exists), field("active_state", &S::activeState),
                          field("sub_state", &S::subState), field("main_pid", &S::mainPid),
                          field("since", &S::since)};
    }
};

AppServiceState appServiceState(const std::string& user, std::stop_token stop = {});

// The last `lines` lines of the unit's journal (ISO times), as journalctl printed them in at
// most 10 seconds, also when it failed.
std::string appServiceLog(const std::string& user, int lines, std::stop_token stop = {});

}  // namespace tamrel::runtimes

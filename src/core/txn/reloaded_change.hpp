#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

// How a service's systemd unit takes up a change its check accepted.
enum class TakeUp {
    none,               // the files alone: the service reads them when it next starts or reloads
    reload,             // "systemctl reload <unit>"
    reloadWhenActive,   // "systemctl is-active --quiet <unit>", then a reload when it runs
    reloadElseRestart,  // a reload, and "systemctl restart <unit>" when the reload failed
    reloadOrRestart,    // "systemctl reload-or-restart <unit>": a reload when it runs, else a start
    restart,            // "systemctl restart <unit>", which cuts the service's connections
};

// What judges a service's change and how the service takes it up.
struct TakeUpPolicy {
    // The service's own check judges the change before the take-up; a refusal puts it back.
    bool check = true;
    TakeUp by = TakeUp::reload;
    // A failed take-up keeps the files the check accepted and is handed back in
    // Applied::failedTakeUp. Otherwise it refuses the change: the captures go back and the unit
    // takes them up the same way again, so it runs the files that worked.
    bool keepOnFailure = false;
};

// How an accepted change ended.
struct Applied {
    ChangeMade made = ChangeMade::written;
    // The take-up's failed run, for a policy that keeps its files.
    std::optional<exec::CheckedRun> failedTakeUp;
};

// One service's part in a change: its unit (rules.service), lock, captures, undoOwn and
// afterPutBack as ServiceRules says (its checks and reloads come from `check` and `takeUp`).
struct ServicePart {
    ServiceRules rules;
    ServiceStep check;
    TakeUpPolicy takeUp;
    // Ends a reload or restart early (a request's hang-up).
    std::stop_token stop;
};

// The course of a service's change: under the part's lock and captures, `step`, the check (when
// the policy has one), then the take-up; a refusal puts the captures back.
std::expected<Applied, ServiceRefusal> applyTakenUpChange(const ServicePart& part,
                                                          const ServiceChangeStep& step);

// Several services changed together: each part's lock and captures in turn, the first outermost,
// then `step`, the parts' checks in order and their take-ups in order. A refusal's `which` names
// the part whose check or take-up refused; the captures go back from the last part to the first,
// and after a refused take-up the parts up to the refusing one take the files up again. One
// Applied per part.
std::expected<std::vector<Applied>, ServiceRefusal> applyTakenUpChanges(
    std::span<const ServicePart> parts, const ServiceChangeStep& step);

// A change of one service named by `label` in its texts, on the course of `part`: a refusal reads
// "<service> <label>: …" as refusalError words it; an accepted change logs "<service> change
// applied".
Result<void> applyLabelledChange(const ServicePart& part, std::string_view label,
                                 const std::function<Result<void>()>& change);

// Nothing when the change applied (whatever its take-up did), else the refusal's error as it
// came, for a caller whose every refusal answers alike.
Result<void> changeResult(std::expected<Applied, ServiceRefusal> applied);

}  // namespace tamrel

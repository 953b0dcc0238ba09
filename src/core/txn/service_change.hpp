#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel {

// What a change step did to the service's files.
enum class ChangeMade {
    nothing,  // the files already read as wanted: nothing is checked nor taken up
    written,
};

// Why a check or a take-up step failed: the error, and what the program said (or why it could
// not be started), which callers put in their own texts.
struct StepFailure {
    Error error;
    std::string said;
};

// A check of the result, or a step by which the service takes it up (a reload).
using ServiceStep = std::function<std::expected<void, StepFailure>()>;

// A step judged by its run: ok when the program exited 0, else its error() and said().
std::expected<void, StepFailure> judgedRun(const exec::CheckedRun& run);

// A step from a check that returns a plain result; its text is what it said.
ServiceStep stepOf(std::function<Result<void>()> check);

// A step's outcome as a plain result, for a caller that runs a check outside a change.
Result<void> stepResult(std::expected<void, StepFailure> step);

// A take-up step whose failure does not refuse the change: the caller's own course (a reload it
// logs itself, a restart).
ServiceStep regardless(std::function<void()> takeUp);

// The lock a change holds from its capture to its end: one service's mutex, a recursive one
// (a PHP branch's pool directory), or none when the caller holds the service's lock already.
using ServiceLock = std::variant<std::monostate, std::mutex*, std::recursive_mutex*>;

// Why a change did not apply; everything captured is back as it was.
struct ServiceRefusal {
    enum class Step {
        capture,  // a file of `files` exists but cannot be read
        change,   // the change failed
        check,    // checks[which] refused the result
        reload,   // reloads[which] failed
    };
    Step step;
    Error error;
    std::string said;  // what the refusing check or reload said
    size_t which = 0;  // the refusing check or reload, or the file of `files` not captured
};

// One change of a service's configuration: which lock it holds, what it captures, how the
// service judges the result and how the service takes it up.
struct ServiceRules {
    // Names the change in the log of a file that could not be put back: "<service> change", with
    // `label` beside it when there is one.
    std::string_view service;
    std::string_view label;
    ServiceLock lock;
    // Captured whole (a directory one level deep); never fails: what cannot be read is left.
    std::vector<std::string> snapshot;
    // Captured as files; a file that exists but cannot be read refuses the change (capture step),
    // since it could not be put back.
    std::vector<std::string> files;
    // Run in turn once the change wrote something; the first failure refuses it.
    std::vector<ServiceStep> checks;
    // The reload policy: run in turn once every check passed; the first failure refuses it. A
    // step that takes the change up whatever the service says returns success.
    std::vector<ServiceStep> reloads;
    // Puts back what the change wrote outside the captures, before the captures go back.
    std::function<void()> undoOwn;
    // Run once the files are back after a refusal, so the running service holds them again (a
    // second reload, a second test that logs what is still wrong).
    std::function<void(const ServiceRefusal&)> afterPutBack;
};

using ServiceChangeStep = std::function<Result<ChangeMade>()>;

// The one course of every configuration change of a service: under the ServiceRules's lock,
// capture, run `change`, the checks and the reloads; on any failure put the captures back and
// run afterPutBack. Returns what the change made, or the refusal with its step.
std::expected<ChangeMade, ServiceRefusal> applyServiceChange(const ServiceRules& plan,
                                                             const ServiceChangeStep& change);

// Nothing when the change applied, else the refusal's error as it came, for a caller whose
// every refusal answers alike.
Result<void> changeResult(std::expected<ChangeMade, ServiceRefusal> applied);

// The transactions' error for a refusal: a failed change (or capture) reads
// "<changed> <label>: mutate failed: <error>", a refused check "<judgedBy> <label>: validation
// failed (rolled back): <said>", a refused reload "<judgedBy> <label>: reload failed (rolled
// back): <said>", where `judgedBy` names the server whose step refused it.
std::unexpected<Error> refusalError(const ServiceRefusal& refusal, std::string_view changed,
                                    std::string_view judgedBy, std::string_view label);

// A change step that always writes, from one that returns nothing.
ServiceChangeStep writing(std::function<Result<void>()> change);

}  // namespace tamrel

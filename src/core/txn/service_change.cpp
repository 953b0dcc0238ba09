/*
 * Carries out a service's configuration change as a transaction: applyServiceChange captures the
 * old state under the lock, runs the change, then the checks, then the reloads, and a refusal
 * after the capture goes through putBack before it is returned. firstFailure turns a step's
 * StepFailure into a ServiceRefusal with its kind and index. stepOf, regardless and writing wrap
 * plain callables into the shapes this course takes; refusalError, stepResult and changeResult
 * turn its outcomes back into plain results.
 */
#include "core/txn/service_change.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/snapshot.hpp"

namespace tamrel {

namespace {

// Holds the lock the ServiceRules names for the length of the change.
struct HeldLock {
    std::unique_lock<std::mutex> plain;
    std::unique_lock<std::recursive_mutex> recursive;

    // With std::monostate neither branch matches, so both members stay empty and nothing is
    // unlocked at the end. A mutex pointer must not be null, since it is dereferenced here.
    explicit HeldLock(const ServiceLock& lock) {
        if (auto* mutex = std::get_if<std::mutex*>(&lock)) plain = std::unique_lock(**mutex);
        if (auto* mutex = std::get_if<std::recursive_mutex*>(&lock)) {
            recursive = std::unique_lock(**mutex);
        }
    }
};

struct Captures {
    Snapshot snapshot;
    std::vector<PriorFile> files;
};

// Runs with the change's lock still held, so undoOwn and afterPutBack must not lock a plain mutex
// again. A file that cannot be put back is logged and the loop goes on, so the other files and the
// snapshot still get their turn.
void putBack(const ServiceRules& plan, const Captures& captures, const ServiceRefusal& refusal) {
    if (plan.undoOwn) plan.undoOwn();
    for (const PriorFile& prior : captures.files) {
        if (auto restored = restorePriorFile(prior); !restored) {
            const std::string message =
                fmt::format("{} change: could not put a file back", plan.service);
            if (plan.label.empty()) {
                logError(message, {{"path", prior.path}, {"error", restored.error()}});
            } else {
                logError(
                    message,
                    {{"label", plan.label}, {"path", prior.path}, {"error", restored.error()}});
            }
        }
    }
    restoreSnapshot(captures.snapshot);
    if (plan.afterPutBack) plan.afterPutBack(refusal);
}

// The first failing step of `steps`, as a refusal of `step`.
std::optional<ServiceRefusal> firstFailure(const std::vector<ServiceStep>& steps,
                                           ServiceRefusal::Step step) {
    for (size_t i = 0; i < steps.size(); ++i) {
        if (auto done = steps[i](); !done) {
            return ServiceRefusal{step, std::move(done.error().error), std::move(done.error().said),
                                  i};
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, StepFailure> judgedRun(const exec::CheckedRun& run) {
    if (run.ok()) return {};
    return std::unexpected(StepFailure{run.error(), std::string(run.said())});
}

ServiceStep stepOf(std::function<Result<void>()> check) {
    return [check = std::move(check)]() -> std::expected<void, StepFailure> {
        if (auto checked = check(); !checked) {
            // Taken before the error is moved into the failure; afterwards its text could no
            // longer be relied on.
            std::string said = checked.error().text();
            return std::unexpected(StepFailure{std::move(checked.error()), std::move(said)});
        }
        return {};
    };
}

Result<void> stepResult(std::expected<void, StepFailure> step) {
    if (!step) return std::unexpected(std::move(step.error().error));
    return {};
}

ServiceStep regardless(std::function<void()> takeUp) {
    return [takeUp = std::move(takeUp)]() -> std::expected<void, StepFailure> {
        takeUp();
        return {};
    };
}

Result<void> changeResult(std::expected<ChangeMade, ServiceRefusal> applied) {
    if (!applied) return std::unexpected(std::move(applied.error().error));
    return {};
}

std::unexpected<Error> refusalError(const ServiceRefusal& refusal, std::string_view changed,
                                    std::string_view judgedBy, std::string_view label) {
    switch (refusal.step) {
        case ServiceRefusal::Step::check:
            return failf("{} {}: validation failed (rolled back): {}", judgedBy, label,
                         refusal.said);
        case ServiceRefusal::Step::reload:
            return failf("{} {}: reload failed (rolled back): {}", judgedBy, label, refusal.said);
        // Refusals of the capture and change steps leave `said` empty, so the error itself is
        // wrapped.
        default:
            return wrapf(refusal.error, "{} {}: mutate failed: {}", changed, label);
    }
}

ServiceChangeStep writing(std::function<Result<void>()> change) {
    return [change = std::move(change)]() -> Result<ChangeMade> {
        if (auto changed = change(); !changed) return std::unexpected(changed.error());
        return ChangeMade::written;
    };
}

std::expected<ChangeMade, ServiceRefusal> applyServiceChange(const ServiceRules& plan,
                                                             const ServiceChangeStep& change) {
    using Step = ServiceRefusal::Step;
    HeldLock lock(plan.lock);
    Captures captures;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        auto prior = capturePriorFile(plan.files[i]);
        // Nothing has been changed yet, so this returns without putBack; `which` is 1 when the
        // second file could not be captured.
        if (!prior) return std::unexpected(ServiceRefusal{Step::capture, prior.error(), {}, i});
        captures.files.push_back(std::move(*prior));
    }
    captures.snapshot = snapshotFiles(plan.snapshot);

    auto made = change();
    if (!made) {
        ServiceRefusal refusal{Step::change, made.error(), {}};
        putBack(plan, captures, refusal);
        return std::unexpected(std::move(refusal));
    }
    if (*made == ChangeMade::nothing) return ChangeMade::nothing;
    // Every check passes before the first reload runs, so a refused configuration is not reloaded
    // from here. With two checks and one reload, a failing second check gives Step::check with
    // `which` 1 and skips the reload; a failing reload gives Step::reload with `which` 0.
    for (const auto& [steps, step] :
         {std::pair{&plan.checks, Step::check}, std::pair{&plan.reloads, Step::reload}}) {
        if (auto refusal = firstFailure(*steps, step)) {
            putBack(plan, captures, *refusal);
            return std::unexpected(std::move(*refusal));
        }
    }
    return ChangeMade::written;
}

}  // namespace tamrel

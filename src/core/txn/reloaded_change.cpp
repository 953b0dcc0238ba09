/*
 * Applies one change that touches the files of several services and has each service take it up.
 * The parts are nested: each takes its lock and captures around the next, and the innermost runs
 * the change, then the checks and take-ups of all parts. A failure unwinds outwards, so each part
 * puts its own files back, and the outermost then repeats the take-ups so that the services run on
 * the restored files. The refusal is kept in the shared Course, because the Result passed between
 * the levels holds only an error. The remaining functions are shorter forms for a single part.
 */
#include "core/txn/reloaded_change.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel {

namespace {

// One take-up of `part`'s unit: its failed run, or nothing when the unit took the change up or
// the policy runs nothing.
std::optional<exec::CheckedRun> takeUp(const ServicePart& part) {
    const std::string_view unit = part.rules.service;
    const systemd::CallLimits limits{.stop = part.stop};
    exec::CheckedRun run;
    switch (part.takeUp.by) {
        case TakeUp::none:
            return std::nullopt;
        case TakeUp::reload:
            run = systemd::reload(unit, limits);
            break;
        case TakeUp::reloadWhenActive:
            // A unit that is not running has nothing to reload, so this counts as taken up.
            if (!systemd::isActiveOrReloading(unit)) return std::nullopt;
            run = systemd::reload(unit, limits);
            break;
        case TakeUp::reloadElseRestart:
            run = systemd::reload(unit, limits);
            // The restart's run replaces the failed reload's, so the restart alone decides the
            // outcome.
            if (!run.ok()) run = systemd::restart(unit, limits);
            break;
        case TakeUp::reloadOrRestart:
            run = systemd::reloadOrRestart(unit);
            break;
        case TakeUp::restart:
            run = systemd::restart(unit, limits);
            break;
    }
    if (run.ok()) return std::nullopt;
    return run;
}

ServiceStep takeUpStep(const ServicePart& part, Applied& applied) {
    // Holds references, so both the part and its Applied must stay in place until the step has
    // run.
    return [&part, &applied]() -> std::expected<void, StepFailure> {
        auto failed = takeUp(part);
        if (!failed) return {};
        // The failure is handed to the caller in `applied` and the step succeeds, so the files are
        // not put back.
        if (part.takeUp.keepOnFailure) {
            applied.failedTakeUp = std::move(failed);
            return {};
        }
        // A command that never started has no output, so the reason it could not start stands in
        // for it.
        return std::unexpected(StepFailure{failed->error(), failed->started
                                                                ? std::string(failed->said())
                                                                : failed->failure->text()});
    };
}

// The steps of every part, run inside the innermost part's change, and the refusal that ended
// it, for the parts around it.
struct Course {
    std::span<const ServicePart> parts;
    const ServiceChangeStep& step;
    // Both lists have one entry for each part, in the order of `parts`, so an index into them is
    // also a part's index.
    std::vector<ServiceStep> checks;
    std::vector<ServiceStep> takeUps;
    std::optional<ServiceRefusal> refused;
};

// parts[i]'s lock and captures around the parts after it. The first part's put-back ends with the
// take-ups again after a refused one, while its lock is still held.
std::expected<ChangeMade, ServiceRefusal> applyFrom(size_t i, Course& course) {
    ServiceRules rules = course.parts[i].rules;
    // `own` copies the part's hook before the assignment replaces it, so the hook can still be
    // called at the end.
    rules.afterPutBack = [&course, i, own = rules.afterPutBack](const ServiceRefusal& here) {
        // Around the innermost part, `here` is the failure of the change inside it.
        const ServiceRefusal& refusal = course.refused ? *course.refused : here;
        // The outermost put-back comes last, when the files of the inner parts are back already.
        // `which` is the part whose take-up was refused: with 1, parts 0 and 1 are taken up again,
        // while part 2 never saw the change. The results are dropped, as the change is refused
        // either way.
        if (i == 0 && refusal.step == ServiceRefusal::Step::reload) {
            for (size_t part = 0; part <= refusal.which; ++part) (void)takeUp(course.parts[part]);
        }
        if (own) own(refusal);
    };
    // The innermost part runs the steps of all parts, so a refusal by any of them happens inside
    // every lock and capture.
    if (i + 1 == course.parts.size()) {
        rules.checks = course.checks;
        rules.reloads = course.takeUps;
        return applyServiceChange(rules, course.step);
    }
    auto made = applyServiceChange(rules, [&course, i]() -> Result<ChangeMade> {
        auto inner = applyFrom(i + 1, course);
        if (inner) return *inner;
        // Set by the deepest level that failed and not overwritten further out, where the same
        // failure would look like a failed change step.
        if (!course.refused) course.refused = inner.error();
        return std::unexpected(inner.error().error);
    });
    // Gives back the inner refusal with its own step and index. When this part failed before its
    // inner change ran, `refused` is unset and its own refusal is returned.
    if (!made && course.refused) return std::unexpected(*course.refused);
    return made;
}

}  // namespace

std::expected<std::vector<Applied>, ServiceRefusal> applyTakenUpChanges(
    std::span<const ServicePart> parts, const ServiceChangeStep& step) {
    // Sized up front because the take-up steps refer to its elements; growing it later would leave
    // those references dangling. `parts` must not be empty, since applyFrom reads the first one
    // unconditionally.
    std::vector<Applied> applied(parts.size());
    Course course{.parts = parts, .step = step};
    for (size_t i = 0; i < parts.size(); ++i) {
        // A part without a check gets one that passes, which keeps the indexes of checks and parts
        // equal.
        course.checks.push_back(parts[i].takeUp.check ? parts[i].check : [] {
            return std::expected<void, StepFailure>();
        });
        course.takeUps.push_back(takeUpStep(parts[i], applied[i]));
    }
    auto made = applyFrom(0, course);
    if (!made) return std::unexpected(std::move(made.error()));
    // The change ran once for all parts, so they share its result; a kept take-up failure stays
    // with its own part.
    for (Applied& part : applied) part.made = *made;
    return applied;
}

std::expected<Applied, ServiceRefusal> applyTakenUpChange(const ServicePart& part,
                                                          const ServiceChangeStep& step) {
    auto applied = applyTakenUpChanges(std::span(&part, 1), step);
    if (!applied) return std::unexpected(std::move(applied.error()));
    return std::move(applied->front());
}

// Keeps only the error; the refusing step and a kept take-up failure are dropped, so a caller that
// needs them must read `applied` itself.
Result<void> changeResult(std::expected<Applied, ServiceRefusal> applied) {
    if (!applied) return std::unexpected(std::move(applied.error().error));
    return {};
}

Result<void> applyLabelledChange(const ServicePart& part, std::string_view label,
                                 const std::function<Result<void>()>& change) {
    const std::string_view service = part.rules.service;
    auto applied = applyTakenUpChange(part, writing(change));
    if (!applied) return refusalError(applied.error(), service, service, label);
    logInfo(fmt::format("{} change applied", service), {{"label", label}});
    return {};
}

}  // namespace tamrel

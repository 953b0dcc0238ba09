/*
 * Runs a change of the web server's files under its lock and gives back either the accepted result
 * or the refusal. applyChange turns a Change into checks and reloads and leaves the capture, the
 * step and the put-back to applyServiceChange. Reload::shared takes the separate course of
 * applyShared, because there the lock must be free again before the verdict is awaited. The
 * callbacks refer to the caller's plan and step and to locals of the running call, so they must
 * not be kept beyond it.
 */
#include "core/nginx/nginx_change.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/apache/apache_test_run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_shared_take_up.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/nginx/webserver_lock.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel::nginx {

namespace {

// A run judged with the text of its start error when it could not be started.
std::expected<void, StepFailure> judgedOrStartError(const exec::CheckedRun& run) {
    // `failure` is read only for a run that never started; one that did start is quoted by its own
    // output.
    if (run.ok()) return {};
    return std::unexpected(
        StepFailure{run.error(), run.started ? std::string(run.said()) : run.failure->text()});
}

ServiceStep reloadStep(const ReloadPolicy& policy) {
    if (policy.by == Reload::unit) {
        return [] { return judgedRun(systemd::reload("nginx")); };
    }
    if (policy.by == Reload::unitWhenActive) {
        // nginx is asked for its state when the reload step runs, not when the step is built, so
        // the answer reflects the moment of the reload.
        return []() -> std::expected<void, StepFailure> {
            if (!systemd::isActive("nginx")) return {};
            return judgedRun(systemd::reload("nginx"));
        };
    }
    // The command is copied into the callback, which therefore does not depend on `policy`.
    return stepOf([command = policy.command] { return reloadWith(command); });
}

// The checks, reloads and second thoughts of nginx and a running Apache; `apache` is read once
// the change starts.
void addWebserverSteps(ServiceRules& rules, const Change& plan,
                       const std::shared_ptr<bool>& apache) {
    // The position in `checks` and `reloads` is what a refusal reports as `which`: 0 is nginx, 1
    // is Apache. Code below relies on that order. `apache` is read inside the callbacks because
    // its value is set only after they are built.
    rules.checks = {[&plan] { return judgedOrStartError(test(plan.vhostDirs)); },
                    [apache]() -> std::expected<void, StepFailure> {
                        if (!*apache) return {};
                        return judgedOrStartError(configtest::apache());
                    }};
    rules.reloads = {[] { return judgedOrStartError(systemd::reload("nginx")); },
                     [apache]() -> std::expected<void, StepFailure> {
                         if (!*apache) return {};
                         return judgedOrStartError(systemd::reload("apache2"));
                     }};
    rules.afterPutBack = [&plan](const ServiceRefusal& refusal) {
        using Step = ServiceRefusal::Step;
        if (refusal.step == Step::check && refusal.which == 0) {
            if (auto still = judgedOrStartError(test(plan.vhostDirs)); !still) {
                logError("nginx rollback left config invalid",
                         {{"label", plan.label}, {"error", still.error().said}});
            }
        }
        // A refusal at 0 means only nginx was asked to reload; at 1 nginx had already taken up the
        // refused files, so both servers need the old ones again.
        if (refusal.step == Step::reload) {
            (void)systemd::reload("nginx");
            if (refusal.which == 1) (void)systemd::reload("apache2");
        }
        // This hook replaces the one applyChange copied from the plan, so the plan's own has to be
        // called from here.
        if (plan.afterPutBack) plan.afterPutBack(refusal);
    };
}

// Takes the web server's lock for a change that may write within `reach`, once no change lined
// up for a shared take-up holds a file there. A change made within another one (the lock held on
// this thread already) cannot wait, since the take-up needs the lock.
void lockForChange(std::optional<WebserverLock>& lock, const ChangeReach& reach) {
    for (;;) {
        // Must be read before the lock is taken, since afterwards this thread would hold it in any
        // case.
        const bool within = webserverLockHeldHere();
        lock.emplace();
        if (within || !linedUpWithin(reach)) return;
        // The lock is given up before the wait, because the awaited take-up needs it. Another
        // change may line up in the meantime, so the loop takes the lock and asks again.
        lock.reset();
        waitForLinedUpWithin(reach);
    }
}

// The course of a shared take-up: the capture, the change and its place in the line under the
// lock, then the test and the reload shared with the changes lined up at the same time.
std::expected<Applied, ServiceRefusal> applyShared(const Change& plan,
                                                   const ServiceChangeStep& step) {
    using Step = ServiceRefusal::Step;
    std::vector<PriorFile> captured;
    // Undoes the plan's own writes first, then the captures. A file that cannot be restored is
    // logged and the rest are still tried.
    auto putBack = [&] {
        if (plan.undoOwn) plan.undoOwn();
        for (const PriorFile& prior : captured) {
            if (auto restored = restorePriorFile(prior); !restored) {
                logError(
                    fmt::format("{} change: could not put a file back", plan.service),
                    {{"label", plan.label}, {"path", prior.path}, {"error", restored.error()}});
            }
        }
    };
    const TakeUpShare share{.files = plan.files, .putBack = putBack};
    std::optional<SharedTakeUp> lined;
    {
        std::optional<WebserverLock> lock;
        lockForChange(lock, {.files = plan.files, .snapshot = plan.snapshot});
        for (size_t i = 0; i < plan.files.size(); ++i) {
            auto prior = capturePriorFile(plan.files[i]);
            // Nothing has been written yet, so there is nothing to put back; `which` tells the
            // index of the file that could not be captured.
            if (!prior) return std::unexpected(ServiceRefusal{Step::capture, prior.error(), {}, i});
            captured.push_back(std::move(*prior));
        }
        auto made = step();
        // A failed step is put back while the lock is still held, so no other change can see or
        // capture its half-written files.
        if (!made) {
            ServiceRefusal refusal{Step::change, made.error(), {}};
            putBack();
            if (plan.afterPutBack) plan.afterPutBack(refusal);
            return std::unexpected(std::move(refusal));
        }
        if (*made == ChangeMade::nothing) return Applied{.made = ChangeMade::nothing};
        // Lining up happens before the lock is released; otherwise a change taking the lock next
        // could miss this one in linedUpWithin and capture files that may still be put back.
        lined.emplace(share, plan.reload.command);
    }
    // Waits without this call's lock. On a refusal putBack is not called here, as it was handed
    // over with `share`.
    auto takenUp = lined->verdict();
    if (!takenUp) {
        if (plan.afterPutBack) plan.afterPutBack(takenUp.error());
        return std::unexpected(std::move(takenUp.error()));
    }
    return Applied{};
}

}  // namespace

std::expected<Applied, ServiceRefusal> applyChange(const Change& plan,
                                                   const ServiceChangeStep& step) {
    if (plan.reload.by == Reload::shared) return applyShared(plan, step);
    Applied applied;
    ServiceRules rules{.service = plan.service,
                       .label = plan.label,
                       .snapshot = plan.snapshot,
                       .files = plan.files,
                       .undoOwn = plan.undoOwn,
                       .afterPutBack = plan.afterPutBack};
    auto apache = std::make_shared<bool>(false);
    ServiceChangeStep course = step;
    if (plan.reload.by == Reload::webserver) {
        addWebserverSteps(rules, plan, apache);
        // Looks for Apache once, under the lock and just before the step, so that the checks, the
        // reloads and Applied::apache all go by the same answer.
        course = [&step, apache]() -> Result<ChangeMade> {
            *apache = isApacheActive();
            return step();
        };
    } else {
        rules.checks = {[] { return judgedRun(test()); }};
        if (plan.reload.by != Reload::none) rules.reloads = {reloadStep(plan.reload)};
    }
    if (plan.reload.keepOnFailure && !rules.reloads.empty()) {
        for (ServiceStep& reload : rules.reloads) {
            // A failure is noted in `applied` and reported as success, so it does not refuse the
            // change; if both reloads of Reload::webserver fail, the later one stays. `reload` is
            // captured by value because the assignment replaces the very element it names, and a
            // reference would make the callback call itself.
            reload = [reload, &applied]() -> std::expected<void, StepFailure> {
                if (auto done = reload(); !done) applied.failedReload = std::move(done.error());
                return {};
            };
        }
    }
    std::optional<WebserverLock> lock;
    lockForChange(lock, {.files = rules.files, .snapshot = rules.snapshot});
    auto made = applyServiceChange(rules, course);
    if (!made) return std::unexpected(std::move(made.error()));
    applied.made = *made;
    applied.apache = *apache;
    return applied;
}

std::expected<Applied, ServiceRefusal> takeUp(const ReloadPolicy& policy) {
    // The step writes nothing but reports `written`, since with `nothing` applyShared would return
    // before any test or reload.
    return applyChange({.reload = policy}, [] { return Result<ChangeMade>(ChangeMade::written); });
}

std::expected<ChangeMade, ServiceRefusal> applyBesideNginx(ServiceRules plan,
                                                           const ServiceChangeStep& step) {
    std::optional<WebserverLock> lock;
    lockForChange(lock, {.files = plan.files, .snapshot = plan.snapshot});
    return applyServiceChange(plan, step);
}

std::size_t changesWaiting() {
    return webserverLockWaiters();
}

}  // namespace tamrel::nginx

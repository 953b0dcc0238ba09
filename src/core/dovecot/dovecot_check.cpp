/*
 * Runs "doveconf -n" and turns its outcome into success or a StepFailure. check and checkLogged
 * share the run and the judgement, and differ only in the log entry.
 */
#include "core/dovecot/dovecot_check.hpp"

#include <string>
#include <utility>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::dovecot {

namespace {

exec::CheckedRun runDoveconf(std::stop_token stop) {
    // Standard output is left out of the capture because the printed configuration may hold
    // secrets.
    return exec::runChecked({"doveconf", "-n"},
                            {.capture = exec::Capture::stderrOnly, .stop = std::move(stop)});
}

std::expected<void, StepFailure> judgedDoveconf(const exec::CheckedRun& run) {
    // A command that never started said nothing, so the failure's own text stands in for its
    // messages.
    if (run.ok()) return {};
    return std::unexpected(StepFailure{run.errorAs("doveconf failed"), run.started
                                                                           ? std::string(run.said())
                                                                           : run.failure->text()});
}

}  // namespace

std::expected<void, StepFailure> check(std::stop_token stop) {
    return judgedDoveconf(runDoveconf(std::move(stop)));
}

std::expected<void, StepFailure> checkLogged(std::string_view refusalMessage,
                                             std::stop_token stop) {
    exec::CheckedRun run = runDoveconf(std::move(stop));
    // The log entry and the returned failure come from the same run, so they cannot disagree.
    if (!run.ok()) {
        logError(refusalMessage, {{"error", run.failure->text()}, {"output", run.said()}});
    }
    return judgedDoveconf(run);
}

}  // namespace tamrel::dovecot

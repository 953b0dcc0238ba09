#include "core/dovecot/dovecot_check.hpp"

#include <string>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::dovecot {

namespace {

exec::CheckedRun runDoveconf() {
    return exec::runChecked({"doveconf", "-n"}, {.capture = exec::Capture::stderrOnly});
}

std::expected<void, StepFailure> judgedDoveconf(const exec::CheckedRun& run) {
    if (run.ok()) return {};
    return std::unexpected(StepFailure{run.errorAs("doveconf failed"), run.started
                                                                           ? std::string(run.said())
                                                                           : run.failure->text()});
}

}  // namespace

std::expected<void, StepFailure> check() {
    return judgedDoveconf(runDoveconf());
}

std::expected<void, StepFailure> checkLogged(std::string_view refusalMessage) {
    exec::CheckedRun run = runDoveconf();
    if (!run.ok()) {
        logError(refusalMessage, {{"error", run.failure->text()}, {"output", run.said()}});
    }
    return judgedDoveconf(run);
}

}  // namespace tamrel::dovecot

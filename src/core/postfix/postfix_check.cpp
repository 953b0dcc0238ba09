/*
 * Runs "postfix check" and turns a failed run into the StepFailure that a service change expects.
 */
#include "core/postfix/postfix_check.hpp"

#include <string>

#include "core/exec/checked_run.hpp"

namespace tamrel::postfix {

std::expected<void, StepFailure> check() {
    exec::CheckedRun run =
        exec::runChecked({"postfix", "check"}, {.capture = exec::Capture::combined});
    if (run.ok()) return {};
    // A run that never started has no output, so the failure's own text stands in.
    return std::unexpected(
        StepFailure{run.errorAs("postfix check failed"),
                    run.started ? std::string(run.said()) : run.failure->text()});
}

}  // namespace tamrel::postfix

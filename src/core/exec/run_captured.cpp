/*
 * Runs a program through exec::run and folds a failed start and an unsuccessful run into one
 * error, keeping output only for the latter.
 */
#include "core/exec/run_captured.hpp"

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"

namespace tamrel {

CapturedRun runCaptured(const std::vector<std::string>& argv) {
    auto run = exec::run(argv, {.capture = exec::Capture::combined});
    if (!run) return {.error = run.error()};
    CapturedRun result{.output = std::string(trimSpace(run->out))};
    if (!run->ok()) result.error = run->failure();
    return result;
}

}  // namespace tamrel

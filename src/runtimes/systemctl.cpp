/*
 * Runs systemctl as an argument vector and turns both a run without a result and an unsuccessful
 * one into an error; a separate stat tells whether systemd is there.
 */
#include "runtimes/systemctl.hpp"

#include <sys/stat.h>

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"

namespace tamrel {

bool systemdRunning() {
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0;
}

Result<void> systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = exec::run(argv, {.capture = exec::Capture::combined});
    if (!run) return std::unexpected(run.error());
    if (!run->ok()) {
        // The output is argument 0 and the cause follows it as 1, so the format puts the cause
        // first.
        return wrapf(run->failure(), "{1} ({0})", std::string(trimSpace(run->out)));
    }
    return {};
}

}  // namespace tamrel

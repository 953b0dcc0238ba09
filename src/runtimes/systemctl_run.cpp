#include "runtimes/systemctl_run.hpp"

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"

namespace tamrel {

SystemctlResult runSystemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = exec::run(argv, {.capture = exec::Capture::combined});
    if (!run) return {.error = run.error()};
    SystemctlResult result{.output = std::string(trimSpace(run->out))};
    if (!run->ok()) result.error = run->failure();
    return result;
}

bool unitIsActive(const std::string& unit) {
    return runSystemctl({"is-active", unit}).output == "active";
}

}  // namespace tamrel

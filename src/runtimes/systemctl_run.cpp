/*
 * Prefixes systemctl to the arguments and hands back the captured run; its output alone, not its
 * exit status, decides whether a unit is active.
 */
#include "runtimes/systemctl_run.hpp"

namespace tamrel {

SystemctlResult runSystemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCaptured(argv);
}

bool unitIsActive(const std::string& unit) {
    return runSystemctl({"is-active", unit}).output == "active";
}

}  // namespace tamrel

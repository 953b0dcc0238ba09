/*
 * Installs and removes a Python version through apt-get and works out beforehand what a removal
 * would drag along. The real runs and the simulation build on the same package list, and the
 * simulation's output is parsed and compared against it. The caller must ask for the extra
 * removals first: removePythonPackages does not check them itself.
 */
#include "runtimes/versions/python_packages.hpp"

#include <algorithm>

#include "core/exec/customer_env.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

exec::CheckedRun aptGet(const std::string& verb, const std::string& version,
                        const PackageStop& stop) {
    // -y answers apt-get's own prompts, and the frontend setting below keeps package scripts from
    // asking, so the run does not wait for input.
    std::vector<std::string> argv{"apt-get", verb, "-y", "-qq", "-o", "DPkg::Lock::Timeout=120"};
    std::ranges::move(pythonPackages(version), std::back_inserter(argv));
    return exec::runChecked(argv,
                            {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                             .capture = exec::Capture::combined,
                             .deadline = stop.deadline,
                             .stop = stop.stop});
}

}  // namespace

std::vector<std::string> pythonPackages(const std::string& version) {
    return {"python" + version, "python" + version + "-venv"};
}

exec::CheckedRun installPythonPackages(const std::string& version, const PackageStop& stop) {
    return aptGet("install", version, stop);
}

exec::CheckedRun removePythonPackages(const std::string& version, const PackageStop& stop) {
    return aptGet("remove", version, stop);
}

std::vector<std::string> simulatedRemovals(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = text::trimSpace(output.substr(0, end));
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (!line.starts_with("Remv ")) continue;
        line.remove_prefix(5);
        // The name ends at the first space or colon: "Remv libfoo:amd64 [1.0]" gives "libfoo".
        // With neither, find_first_of yields npos and the rest of the line is taken.
        std::string_view name = line.substr(0, line.find_first_of(" :"));
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

std::optional<std::vector<std::string>> extraRemovals(const std::string& version,
                                                      const PackageStop& stop,
                                                      exec::CheckedRun& failed) {
    std::vector<std::string> argv{"apt-get", "-s", "remove", "-qq"};
    std::vector<std::string> asked = pythonPackages(version);
    // Copied, not moved: `asked` is needed again below to filter the simulated names.
    argv.insert(argv.end(), asked.begin(), asked.end());
    exec::CheckedRun simulated =
        exec::runChecked(argv, {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                                .capture = exec::Capture::combined,
                                .deadline = stop.deadline,
                                .stop = stop.stop});
    // An empty list would mean that nothing else goes, so a failed simulation must stay distinct
    // from it.
    if (!simulated.ok()) {
        failed = std::move(simulated);
        return std::nullopt;
    }
    std::vector<std::string> extra;
    for (std::string& name : simulatedRemovals(simulated.result.out)) {
        if (std::ranges::find(asked, name) == asked.end()) extra.push_back(std::move(name));
    }
    return extra;
}

}  // namespace tamrel::runtimes

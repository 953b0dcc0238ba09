/*
 * Compares the module lists with what is linked in mods-enabled and hands only the modules in the
 * wrong state to a2enmod or a2dismod. The check and the change both rest on moduleEnabled, so they
 * agree on what is left to do.
 */
#include "sites/vhosts/apache_modules.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/apache/apache_paths.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::sites {

namespace {

// `program` for those of `modules` not in the wanted state; nothing when all are.
template <size_t N>
Result<bool> runFor(const char* program, const std::array<std::string_view, N>& modules,
                    bool wantEnabled) {
    std::vector<std::string> argv{program, "-q"};
    for (std::string_view module : modules) {
        if (moduleEnabled(module) != wantEnabled) argv.emplace_back(module);
    }
    // The program and -q already make two arguments, so a size of 2 means no module was added.
    if (argv.size() == 2) return false;
    exec::CheckedRun run = exec::runChecked(std::move(argv), {.capture = exec::Capture::combined});
    if (!run.ok()) return std::unexpected(run.error());
    return true;
}

}  // namespace

bool moduleEnabled(std::string_view module) {
    struct stat st {};
    // stat follows the link, so one whose target is gone counts as not enabled.
    return ::stat(apache::enabledModuleLoad(module).c_str(), &st) == 0;
}

bool backendModulesInPlace() {
    for (std::string_view module : backendModules) {
        if (!moduleEnabled(module)) return false;
    }
    for (std::string_view module : refusedBackendModules) {
        if (moduleEnabled(module)) return false;
    }
    return true;
}

Result<bool> enableBackendModules() {
    return runFor("a2enmod", backendModules, true);
}

Result<bool> disableRefusedModules() {
    return runFor("a2dismod", refusedBackendModules, false);
}

// When disabling fails, modules just enabled stay so; putting them back is up to the caller's
// transaction.
Result<bool> setBackendModules() {
    auto enabled = enableBackendModules();
    if (!enabled) return enabled;
    auto disabled = disableRefusedModules();
    if (!disabled) return disabled;
    return *enabled || *disabled;
}

}  // namespace tamrel::sites

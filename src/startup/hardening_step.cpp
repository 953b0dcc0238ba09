/*
 * Walks a list of named steps in the order given and keeps a failure in one from reaching the next
 * or the caller.
 */
#include "startup/hardening_step.hpp"

#include <exception>

#include "core/log/log.hpp"

namespace tamrel::startup {

void skipUnbuiltStep(std::string_view name) {
    logDebug("hardening step not built yet, skipped", {{"step", name}});
}

void runHardeningSteps(std::span<const HardeningStep> steps, const Config& cfg) {
    for (const HardeningStep& step : steps) {
        // Calling an empty std::function throws std::bad_function_call, which would show up below
        // as a failed step instead of a skipped one.
        if (!step.run) {
            skipUnbuiltStep(step.name);
            continue;
        }
        // The agent must come up whatever one repair meets on the host.
        try {
            step.run(cfg);
        } catch (const std::exception& e) {
            logWarn("hardening step failed", {{"step", step.name}, {"error", e.what()}});
        } catch (...) {
            logWarn("hardening step failed", {{"step", step.name}, {"error", "unknown exception"}});
        }
    }
}

}  // namespace tamrel::startup

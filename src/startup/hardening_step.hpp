#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::startup {

// One step of the start-up hardening run. Steps return nothing: each logs its own changes and
// failures, and none can stop the run.
struct HardeningStep {
    std::string_view name;
    std::function<void(const Config&)> run;  // empty: not part of this build yet
};

// Logs, at Debug, that the named step is not part of this build yet.
void skipUnbuiltStep(std::string_view name);

// Runs the steps in order. An empty step is skipped with its Debug line; a step that throws is
// logged at Warn with its name ("hardening step failed") and the run goes on with the next one.
void runHardeningSteps(std::span<const HardeningStep> steps, const Config& cfg);

}  // namespace tamrel::startup

#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What a command of the panel answers: the trimmed output (empty after a failure) and 0 for
// success or 1 for any failure.
struct JoomlaCLIRun {
    std::string output;
    int exitCode = 0;
    static constexpr auto fields() {
        return std::tuple{field("output", &JoomlaCLIRun::output),
                          field("exit_code", &JoomlaCLIRun::exitCode)};
    }
};

// Runs the panel's `command`, split at white space into words (no shell reads it), with the
// installation's command line as the customer. Refusal: a command holding, in any case,
// "database:export", "config:set", "site:down" or "site:up" (403), before anything runs.
Outcome<JoomlaCLIRun> runJoomlaCommand(const JoomlaSite& site, const std::string& command);

}  // namespace tamrel::joomla

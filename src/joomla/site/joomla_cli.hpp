#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What a route that runs the command line answers: its output.
struct JoomlaCommandOutput {
    std::string output;
    static constexpr auto fields() {
        return std::tuple{field("output", &JoomlaCommandOutput::output)};
    }
};

// The Joomla command line of the installation: "php <dir>/cli/joomla.php" with `args`, run to its
// end as the customer (exec::runAsCustomer: the customer's uid, the scrubbed environment with its
// HOME, USER and LOGNAME, the installation directory entered with its rights), with empty standard
// input and no time limit. Returns the trimmed standard output. A failure logs "joomla-cli failed"
// (Warn; "args" with the values of password options hidden, "user", "error", "stderr") and fails
// with "joomla-cli: <why>: <trimmed standard error>"; the text never repeats the arguments.
Result<std::string> joomlaCLI(const JoomlaSite& site, const std::vector<std::string>& args);

}  // namespace tamrel::joomla

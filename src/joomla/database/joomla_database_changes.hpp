#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What optimizing the installation's database answers: the client's output and the number of
// tables; no tables means nothing ran.
struct JoomlaOptimization {
    std::string output;
    std::size_t tablesOptimized = 0;
    static constexpr auto fields() {
        using O = JoomlaOptimization;
        return std::tuple{field("output", &O::output),
                          field("tables_optimized", &O::tablesOptimized)};
    }
};

// Optimizes every table of the database configuration.php names, in one statement, with the
// installation's own database account. Refusals (500): configuration.php unreadable, no
// database name, the table list, the optimization.
Outcome<JoomlaOptimization> optimizeJoomlaDatabase(const JoomlaSite& site);

// Feeds the customer's SQL file `sqlPath` (a regular file inside the home, reached without a
// link) to the client in sandbox mode, as the installation's own database account, then removes
// the file with the customer's rights. Refusals: no such file (400), configuration.php
// unreadable, no database name, the account, the import (500).
Outcome<void> importJoomlaDatabase(const JoomlaSite& site, const std::string& sqlPath,
                                   std::stop_token stop = {});

}  // namespace tamrel::joomla

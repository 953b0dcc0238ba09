#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// One check of the scan: its name, "pass", "warn" or "fail", and what the panel user reads.
struct JoomlaSecurityFinding {
    std::string check;
    std::string status;
    std::string detail;
    static constexpr auto fields() {
        using F = JoomlaSecurityFinding;
        return std::tuple{field("check", &F::check), field("status", &F::status),
                          field("detail", &F::detail)};
    }
};

// What the security scan answers: the findings in the order of the checks, counted by status,
// and the score (100 without findings, else (100·pass + 50·warn) / findings, rounded down).
struct JoomlaSecurityScan {
    int score = 100;
    int passCount = 0;
    int warnCount = 0;
    int failCount = 0;
    std::vector<JoomlaSecurityFinding> findings;
    static constexpr auto fields() {
        using S = JoomlaSecurityScan;
        return std::tuple{field("score", &S::score), field("pass_count", &S::passCount),
                          field("warn_count", &S::warnCount), field("fail_count", &S::failCount),
                          field("findings", &S::findings)};
    }
};

// Scans the installation from its files alone, reading them beneath the customer's home without
// following links: an entry that cannot be examined gives its check's finding, never an error.
JoomlaSecurityScan scanJoomlaSecurity(const JoomlaSite& site);

}  // namespace tamrel::joomla

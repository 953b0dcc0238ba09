#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// What the check of the core files against WordPress's published checksums found.
struct WPChecksumReport {
    bool Passed = false;
    // On a failed check, what wp-cli named on its error output: each file that differs, is
    // missing or should not be there ("File doesn't verify against checksum: …"), and its closing
    // line that says why the check failed (also when it could not get the checksums), each
    // without its "Warning: " or "Error: " level; null when the check passed or named nothing.
    std::optional<std::vector<std::string>> Issues;
    std::string Output;  // wp-cli's output when the check passed, else empty
    static constexpr auto fields() {
        using R = WPChecksumReport;
        return std::tuple{field("passed", &R::Passed), field("issues", &R::Issues),
                          field("output", &R::Output)};
    }
};

// Runs "core verify-checksums" through the customer's wp-cli; its failure is a finding, not an
// error.
WPChecksumReport verifyWPChecksums(const WPSite& site);

}  // namespace tamrel::wordpress

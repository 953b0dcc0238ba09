/*
 * Runs wp-cli's checksum check and turns its outcome into a report. Output is kept on success,
 * while on failure the error text is split into one issue per line.
 */
#include "wordpress/security/wp_checksum_check.hpp"

#include <string_view>

#include "core/text/trim_space.hpp"

namespace tamrel::wordpress {

namespace {

std::optional<std::vector<std::string>> checksumIssues(std::string_view err) {
    std::vector<std::string> issues;
    while (!err.empty()) {
        size_t end = err.find('\n');
        std::string_view line = text::trimSpace(err.substr(0, end));
        // Without a further newline the rest becomes empty, which ends the loop.
        err = end == std::string_view::npos ? std::string_view() : err.substr(end + 1);
        // Only one level is cut: "Warning: File a" becomes "File a", and a line without a level
        // stays whole.
        for (std::string_view level : {"Warning: ", "Error: "}) {
            if (line.starts_with(level)) {
                line = text::trimSpace(line.substr(level.size()));
                break;
            }
        }
        if (!line.empty()) issues.emplace_back(line);
    }
    if (issues.empty()) return std::nullopt;
    return issues;
}

}  // namespace

WPChecksumReport verifyWPChecksums(const WPSite& site) {
    WPCLIOutcome check = wpCLIOutputs(site, {"core", "verify-checksums"});
    if (!check.result) return WPChecksumReport{.Issues = checksumIssues(check.err)};
    return WPChecksumReport{.Passed = true, .Output = std::move(*check.result)};
}

}  // namespace tamrel::wordpress

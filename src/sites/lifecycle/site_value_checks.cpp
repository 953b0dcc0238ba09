#include "sites/lifecycle/site_value_checks.hpp"

#include <fmt/format.h>

#include "core/customer/document_root.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/apps/app_exec_start.hpp"

namespace tamrel::sites {

Result<void> checkRootInsideHome(std::string_view root, std::string_view home,
                                 std::string_view what) {
    auto cleaned = customer::confineToCustomerHome(root, home, what);
    if (!cleaned) return std::unexpected(cleaned.error());
    return customer::refuseSymlinksBelow(home, *cleaned);
}

Result<void> checkPHPSizes(
    const std::vector<std::pair<std::string_view, std::string_view>>& sizes) {
    // PHP also skips white space around the number and before the unit; it is refused here, as
    // the sites read the pool's values back and compare them with the ones sent.
    static const patterns::FixedPattern phpQuantity(
        R"(^[+-]?(0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|[0-9]+)[kKmMgG]?$)");
    for (const auto& [key, value] : sizes) {
        if (!value.empty() && !patterns::matches(phpQuantity, value)) {
            return failf("invalid {}", key);
        }
    }
    return {};
}

Result<void> checkAppCommand(std::string_view appType, const std::string& command) {
    if ((appType != "nodejs" && appType != "python") || command.empty()) return {};
    auto words = splitAppCommand(command);
    if (!words) return std::unexpected(words.error());
    auto line = execStartLine(*words);
    if (!line) return std::unexpected(line.error());
    return {};
}

}  // namespace tamrel::sites

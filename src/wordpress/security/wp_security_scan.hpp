#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// One result of the security scan.
struct WPFinding {
    std::string Check;
    std::string Status;  // "pass", "warn" or "fail"
    std::string Detail;
    static constexpr auto fields() {
        return std::tuple{field("check", &WPFinding::Check), field("status", &WPFinding::Status),
                          field("detail", &WPFinding::Detail)};
    }
};

// The findings in order, the number of each status and the score "<passes>/<findings>".
struct WPSecurityReport {
    std::vector<WPFinding> Findings;
    int PassCount = 0;
    int WarnCount = 0;
    int FailCount = 0;
    std::string Score;
    static constexpr auto fields() {
        using R = WPSecurityReport;
        return std::tuple{field("findings", &R::Findings), field("pass_count", &R::PassCount),
                          field("warn_count", &R::WarnCount), field("fail_count", &R::FailCount),
                          field("score", &R::Score)};
    }
};

// Judges the installation below the customer's home under `webRoot`, in this order: the mode of
// wp-config.php, whether one lies in the parent directory, WP_DEBUG, WP_DEBUG_DISPLAY and the
// default table prefix on wp-config.php's active lines (only when it can be read), the uploads
// directory's mode (only when there is one) and its index.php, the leftover readme.html,
// license.txt and wp-config-sample.php, and the core checksums through the customer's wp-cli.
// Everything lives in the customer's tree: it is examined through handles opened without
// following links, and no link is followed to answer a check.
WPSecurityReport scanWPSecurity(const WPSite& site, std::string_view webRoot);

}  // namespace tamrel::wordpress

#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::security {

// One finding of the security audit. `Check` is the finding's fixed id, which the fix route keys
// on; `FixAction` names the panel's remedy ("ssh", "firewall", "fail2ban", "updates", "php",
// "ftp", "ssl") or is empty.
struct SecurityAuditCheck {
    std::string Check;
    std::string Status;  // "pass", "warn" or "fail"
    std::string Message;
    std::string FixAction;

    static constexpr auto fields() {
        using R = SecurityAuditCheck;
        return std::tuple{field("check", &R::Check), field("status", &R::Status),
                          field("message", &R::Message), field("fix_action", &R::FixAction)};
    }

    bool operator==(const SecurityAuditCheck&) const = default;
};

using AuditFindings = std::vector<SecurityAuditCheck>;

// `list` joined by ", ", its first `limit` entries only when it is longer, followed by the entry
// "… +N weitere" for the N left out.
std::string capList(const std::vector<std::string>& list, size_t limit);

// "<name> (<nine permission bits as four octal digits>)", such as "web1 (0755)".
std::string modeEntry(std::string_view name, unsigned mode);

}  // namespace tamrel::security

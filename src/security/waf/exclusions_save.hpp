#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/transaction_paths.hpp"
#include "security/waf/exclusions_request.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

// The answer to a save: the request's lists echoed as they came (null when missing, entries the
// file left out still listed) and the file's path.
struct SavedExclusions {
    std::optional<std::vector<std::int64_t>> RuleIDs;
    std::optional<std::vector<sites::ScopedException>> ScopedExceptions;
    std::optional<std::vector<std::string>> AppPresets;
    std::string Path;

    static constexpr auto fields() {
        using S = SavedExclusions;
        return std::tuple{field("rule_ids", &S::RuleIDs),
                          field("scoped_exceptions", &S::ScopedExceptions),
                          field("app_presets", &S::AppPresets), field("path", &S::Path).path()};
    }
};

// Saves a customer's exclusion file "<user>_exclusions.conf" in the ModSecurity directory of
// `paths` (made with mode 0755 when missing) as the nginx transaction "waf exclusions <user>",
// whose test and reload decide whether the file stays. Refused with 500
// "mkdir_error" when the directory cannot be made, and with 500 "write_error" and the
// transaction's error text as the message when the transaction fails (the previous file then
// put back); each is logged.
Outcome<SavedExclusions> saveExclusions(const Config& cfg, const std::string& user,
                                        const SaveExclusionsRequest& request,
                                        const NginxTransactionPaths& paths = {});

}  // namespace tamrel::security::waf

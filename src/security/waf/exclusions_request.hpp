#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

// The body of a save of a site's exclusions; every field may be missing. The lists are echoed in
// the answer as they came, null when missing.
struct SaveExclusionsRequest {
    std::optional<std::vector<std::int64_t>> RuleIDs;
    int ParanoiaLevel = 0;
    bool DetectionOnly = false;
    std::optional<std::vector<sites::ScopedException>> ScopedExceptions;
    std::optional<std::vector<std::string>> AppPresets;

    static constexpr auto fields() {
        using R = SaveExclusionsRequest;
        return std::tuple{
            field("rule_ids", &R::RuleIDs),
            field("paranoia_level", &R::ParanoiaLevel),
            field("detection_only", &R::DetectionOnly),
            field("scoped_exceptions", &R::ScopedExceptions),
            field("app_presets", &R::AppPresets),
        };
    }
};

// The settings the request asks the exclusion file to hold, exactly as received: the file's
// writer bounds the level, drops unknown presets and cleans the texts.
sites::WafExclusionSettings exclusionSettings(const SaveExclusionsRequest& request);

// Refuses exception texts the writer's cleaning would still let into the file's quoted
// ModSecurity arguments and comments: a NUL or another control character (line breaks become
// blanks, tabs stay). Failure (ErrorCode::invalidInput): "invalid <field>: <value> holds <what>".
Result<void> checkExclusionTexts(const SaveExclusionsRequest& request);

}  // namespace tamrel::security::waf

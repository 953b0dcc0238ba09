#include "security/waf/exclusions_request.hpp"

#include "core/text/config_value.hpp"

namespace tamrel::security::waf {

namespace {

// The text as the exclusion file would hold it, judged by the one check of configuration values;
// the file's own quoting is done by its writer, so only what no quoting carries is refused.
Result<void> checkCleanedText(std::string_view what, std::string_view value) {
    return text::checkConfigValue(what, sites::sanitizeWAFText(value), text::ConfigSyntax::nginx,
                                  text::ValueForm::escaped);
}

}  // namespace

sites::WafExclusionSettings exclusionSettings(const SaveExclusionsRequest& request) {
    return {.ruleIDs = request.RuleIDs.value_or(std::vector<std::int64_t>{}),
            .paranoiaLevel = request.ParanoiaLevel,
            .detectionOnly = request.DetectionOnly,
            .exceptions = request.ScopedExceptions.value_or(std::vector<sites::ScopedException>{}),
            .presets = request.AppPresets.value_or(std::vector<std::string>{})};
}

Result<void> checkExclusionTexts(const SaveExclusionsRequest& request) {
    if (!request.ScopedExceptions) return {};
    for (const sites::ScopedException& e : *request.ScopedExceptions) {
        for (auto [what, value] : {std::pair<std::string_view, std::string_view>{"uri", e.URI},
                                   {"description", e.Description},
                                   {"added_at", e.AddedAt}}) {
            if (auto ok = checkCleanedText(what, value); !ok) return ok;
        }
    }
    return {};
}

}  // namespace tamrel::security::waf

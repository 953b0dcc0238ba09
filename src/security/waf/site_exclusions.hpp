#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

// A site's exclusions as the read route answers them: the settings of its file in file order,
// and the file's path.
struct SiteExclusions {
    std::vector<std::int64_t> RuleIDs;
    int ParanoiaLevel = 1;  // a site without a file has level 1 and nothing else
    bool DetectionOnly = false;
    std::vector<sites::ScopedException> ScopedExceptions;
    std::vector<std::string> AppPresets;
    std::string Path;

    static constexpr auto fields() {
        using S = SiteExclusions;
        return std::tuple{field("rule_ids", &S::RuleIDs),
                          field("paranoia_level", &S::ParanoiaLevel),
                          field("detection_only", &S::DetectionOnly),
                          field("scoped_exceptions", &S::ScopedExceptions),
                          field("app_presets", &S::AppPresets),
                          field("path", &S::Path).path()};
    }
};

inline SiteExclusions siteExclusions(const sites::WafExclusionSettings& settings,
                                     std::string path) {
    return {.RuleIDs = settings.ruleIDs,
            .ParanoiaLevel = settings.paranoiaLevel,
            .DetectionOnly = settings.detectionOnly,
            .ScopedExceptions = settings.exceptions,
            .AppPresets = settings.presets,
            .Path = std::move(path)};
}

}  // namespace tamrel::security::waf

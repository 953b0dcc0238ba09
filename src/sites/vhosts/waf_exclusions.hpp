#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/bind.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

// One firewall rule switched off for one request path.
struct ScopedException {
    std::int64_t RuleID = 0;
    std::string URI;
    std::string Description;
    std::string AddedAt;  // "2006-01-02 15:04:05", local time

    static constexpr auto fields() {
        using E = ScopedException;
        return std::tuple{
            field("rule_id", &E::RuleID),
            field("uri", &E::URI).nulCheckedByRoute(),
            field("description", &E::Description).nulCheckedByRoute(),
            field("added_at", &E::AddedAt),
        };
    }
};

// The settings a customer's WAF exclusion file holds; the file is their only record.
struct WafExclusionSettings {
    std::vector<std::int64_t> ruleIDs;
    int paranoiaLevel = 0;
    bool detectionOnly = false;
    std::vector<ScopedException> exceptions;
    std::vector<std::string> presets;
};

// The application presets whose Core Rule Set exclusion packages a file may switch on.
const std::vector<std::string>& wafAppPresets();

// "<user>_exclusions.conf" in `dir`.
std::string wafExclusionFilePath(std::string_view user, std::string_view dir = nginx::modsecDir());

// Makes sure the customer's exclusion file exists, writing the default (paranoia level 1,
// nothing else) when it cannot be found; an existing file is left as it is. Errors:
// "invalid username: \"…\"", "create modsec exclusion dir: …", or the write error.
// The file lies in `dir`, made 0755 when missing.
Result<void> EnsureWafExclusionFile(const std::string& user,
                                    const std::string& dir = nginx::modsecDir());

// What reading a file gave: the settings gathered, and the error that stopped the reading
// (the open error, with ErrorCode::notFound for a missing file; or a line over 64 KiB).
struct WafExclusionRead {
    WafExclusionSettings settings;
    std::optional<Error> error;
};

// Reads the settings back from a file in the format writeExclusionFile writes; lines in other
// forms are ignored. Without a paranoia line the level is 1; a file that cannot be opened gives
// level 0 and the error.
WafExclusionRead readExclusionFile(const std::string& path);

// The whole text of a file holding `settings` (level limited to 1..4, unknown presets and
// exceptions without rule id or path dropped, texts sanitised). `now` stands in for an
// exception's missing time stamp.
std::string renderExclusionFile(const WafExclusionSettings& settings, std::string_view now);

// Writes renderExclusionFile (with the current local time) to `path` in one write; a new file
// gets mode 0644. Nothing is tested or reloaded.
Result<void> writeExclusionFile(const std::string& path, const WafExclusionSettings& settings);

// `text` with double quotes made single, backslashes removed, line breaks made blanks and
// white space trimmed at both ends, so it can stand inside a quoted ModSecurity argument.
std::string sanitizeWAFText(std::string_view text);

}  // namespace tamrel::sites

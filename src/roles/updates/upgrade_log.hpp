#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

// What the panel sees of a detached run: its journal lines (none: unset), and whether a line
// marks its end ("] complete" or "] FAILED") or its failure ("] FAILED").
// It is the answer of GET /api/v1/agent/upgrade-log.
struct UpgradeLogView {
    std::optional<std::vector<std::string>> lines;
    bool done = false;
    bool failed = false;

    static constexpr auto fields() {
        using V = UpgradeLogView;
        return std::tuple{field("lines", &V::lines), field("done", &V::done),
                          field("failed", &V::failed)};
    }
};

// Reads journalctl's output: trailing line feeds dropped, the rest split at line feeds.
UpgradeLogView upgradeLogFrom(std::string_view journal);

// The journalctl arguments for `unit`'s lines since its run started, by the text of its start
// marker: unset (no marker) gives the last 300 lines, a marker that is empty once trimmed gives
// the whole journal of the unit, any other gives "--since" and the trimmed text.
std::vector<std::string> upgradeLogArguments(std::string_view unit,
                                             const std::optional<std::string>& marker);

// The journal of the detached run `unit` (a checked unit name) since the start marker in
// `markerDir` says it started; a journal that cannot be read shows no lines.
UpgradeLogView readUpgradeLog(std::string_view unit, std::string_view markerDir = upgradeMarkerDir);

}  // namespace tamrel::roles

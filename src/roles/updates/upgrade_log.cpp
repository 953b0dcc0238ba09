/*
 * Shows the panel how a detached run is going by reading its unit's journal. readUpgradeLog turns
 * the start marker into journalctl arguments, runs the command and hands its output to
 * upgradeLogFrom, which looks for the end marks.
 */
#include "roles/updates/upgrade_log.hpp"

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::roles {

UpgradeLogView upgradeLogFrom(std::string_view journal) {
    UpgradeLogView view;
    while (journal.ends_with('\n')) journal.remove_suffix(1);
    // Leaves `lines` unset rather than an empty list, the sign that there is no output.
    if (journal.empty()) return view;
    auto& lines = view.lines.emplace();
    for (std::string_view line : text::splitOn(journal, '\n')) {
        // A failure also counts as the end, so `failed` is never set without `done`.
        if (line.find("] FAILED") != std::string_view::npos) view.failed = view.done = true;
        if (line.find("] complete") != std::string_view::npos) view.done = true;
        lines.emplace_back(line);
    }
    return view;
}

std::vector<std::string> upgradeLogArguments(std::string_view unit,
                                             const std::optional<std::string>& marker) {
    std::vector<std::string> args = {"journalctl", "-u", std::string(unit),
                                     "--no-pager", "-o", "cat"};
    if (!marker) {
        args.insert(args.end(), {"-n", "300"});
    } else if (std::string_view since = text::trimSpace(*marker); !since.empty()) {
        args.insert(args.end(), {"--since", std::string(since)});
    }
    return args;
}

UpgradeLogView readUpgradeLog(std::string_view unit, std::string_view markerDir) {
    std::string_view stem = unit;
    // "tamrel-upgrade.service" looks up the marker "tamrel-upgrade-started"; journalctl still gets
    // the unit as given.
    if (stem.ends_with(".service")) stem.remove_suffix(std::string_view(".service").size());
    std::optional<std::string> marker;
    if (auto text = fs::readFile(upgradeStartMarkerPath(stem, markerDir))) {
        marker = std::move(*text);
    }
    auto journal = exec::runChecked(upgradeLogArguments(unit, marker));
    // A failed journalctl counts as an empty journal.
    return upgradeLogFrom(journal.ok() ? journal.result.out : std::string());
}

}  // namespace tamrel::roles

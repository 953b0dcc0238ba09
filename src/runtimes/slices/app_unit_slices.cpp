/*
 * Adds a slice assignment to application unit files that lack one, editing each file on its own so
 * that a failure on one does not stop the rest. A second run finds "Slice=" in the files it
 * changed and skips them, so it can be repeated at will.
 */
#include "runtimes/slices/app_unit_slices.hpp"

#include <filesystem>
#include <string>

#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel::runtimes {

void migrateAppServiceSlices() {
    constexpr std::string_view prefix = "app-";
    constexpr std::string_view suffix = ".service";
    constexpr std::string_view serviceHeader = "[Service]\n";
    size_t count = 0;
    for (const std::string& unit : fs::globPaths(systemd::unitFile("app-*.service"))) {
        auto text = fs::readFile(unit);
        if (!text || text->find("Slice=") != std::string::npos) continue;
        const std::string name = std::filesystem::path(unit).filename().string();
        // The glob guarantees both prefix and suffix, so the subtraction cannot wrap:
        // "app-ann.service" has 15 characters, and 15 - 4 - 8 leaves the 3 of "ann".
        // "app-.service" leaves an empty name and is skipped.
        const std::string user =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (user.empty()) continue;
        const size_t at = text->find(serviceHeader);
        if (at == std::string::npos) continue;
        std::string updated = *text;
        // The header constant includes its line feed, so the new line starts right after it,
        // inside the section.
        updated.insert(at + serviceHeader.size(),
                       "Slice=" + systemd::customerSliceName(user) + "\n");
        if (auto written = fs::writeFile(unit, updated, {.keepExisting = true}); !written) {
            logWarn("app-service slice migration: write failed",
                    {{"unit", unit}, {"error", written.error()}});
            continue;
        }
        ++count;
    }
    // Without a written file there is nothing for systemd to reread.
    if (count == 0) return;
    (void)systemd::daemonReload();
    logInfo("app-service slice migration: added Slice= to units", {{"count", count}});
}

}  // namespace tamrel::runtimes

/*
 * Turns systemctl's table of failed units into records: failedUnits runs the listing, and
 * failedUnitsOf parses it without running anything, so it works on text from elsewhere too.
 */
#include "hostadmin/failed_units/failed_units.hpp"

#include "core/exec/checked_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "hostadmin/failed_units/skipped_units.hpp"

namespace tamrel::hostadmin {

std::vector<FailedUnit> failedUnitsOf(std::string_view listing) {
    std::vector<FailedUnit> units;
    for (std::string_view line : text::splitOn(listing, '\n')) {
        std::vector<std::string_view> f = text::splitFields(line, " \t\r\v\f");
        // The count is tested first, since a blank line yields no f[0] to look at.
        if (f.size() < 4 || isSkippedUnit(f[0])) continue;
        FailedUnit unit{.Unit = std::string(f[0]),
                        .Load = std::string(f[1]),
                        .Active = std::string(f[2]),
                        .Sub = std::string(f[3])};
        // Fields 4 and up are the description: "My   App" arrives as two words and becomes "My
        // App". With exactly four fields it stays empty.
        for (size_t i = 4; i < f.size(); ++i) {
            if (i > 4) unit.Description += ' ';
            unit.Description += f[i];
        }
        units.push_back(std::move(unit));
    }
    return units;
}

std::vector<FailedUnit> failedUnits(std::stop_token stop) {
    exec::CheckedRun listed = systemd::listFailed(stop);
    // A systemctl that fails yet lists units is taken at its word.
    if (!listed.ok() && text::trimSpace(listed.result.out).empty()) return {};
    return failedUnitsOf(listed.result.out);
}

}  // namespace tamrel::hostadmin

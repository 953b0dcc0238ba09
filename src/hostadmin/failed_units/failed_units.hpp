#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// One failed unit as "systemctl --failed" lists it.
struct FailedUnit {
    std::string Unit;
    std::string Load;
    std::string Active;
    std::string Sub;
    std::string Description;
    static constexpr auto fields() {
        using R = FailedUnit;
        return std::tuple{field("unit", &R::Unit), field("load", &R::Load),
                          field("active", &R::Active), field("sub", &R::Sub),
                          field("description", &R::Description)};
    }
};

// The units of "systemctl --failed --plain" output, one a line: unit, load, active and sub, then
// the description's words joined by single blanks. Lines with fewer than four fields and the
// system's own units (isSkippedUnit) are passed over.
std::vector<FailedUnit> failedUnitsOf(std::string_view listing);

// The failed units systemd lists now; none when systemctl fails without printing anything.
std::vector<FailedUnit> failedUnits(std::stop_token stop);

}  // namespace tamrel::hostadmin

#include "hostadmin/failed_units/skipped_units.hpp"

namespace tamrel::hostadmin {

bool isSkippedUnit(std::string_view unit) {
    for (std::string_view prefix : notifySkipPrefixes) {
        if (unit.starts_with(prefix)) return true;
    }
    return false;
}

std::string skippedUnitPattern() {
    // The prefixes hold no character that is special in a regular expression.
    std::string pattern = "^(";
    for (std::string_view prefix : notifySkipPrefixes) {
        if (pattern.size() > 2) pattern += '|';
        pattern += prefix;
    }
    return pattern + ")";
}

}  // namespace tamrel::hostadmin

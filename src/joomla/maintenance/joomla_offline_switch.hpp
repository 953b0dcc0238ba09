#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What switching the offline mode answers: "enabled" or "disabled", as asked.
struct JoomlaMaintenanceState {
    std::string maintenanceMode;
    static constexpr auto fields() {
        return std::tuple{field("maintenance_mode", &JoomlaMaintenanceState::maintenanceMode)};
    }
};

// Sets every single-quoted $offline value of configuration.php to '1' (`enable`) or '0' and
// writes the file anew with its mode, as the customer's. A value in no quotes stays as it is.
// Refusals (500): configuration.php unreadable, not written.
Outcome<JoomlaMaintenanceState> switchJoomlaOffline(const JoomlaSite& site, bool enable);

}  // namespace tamrel::joomla

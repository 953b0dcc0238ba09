#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// The name of the marker whose presence in the installation directory turns the maintenance
// page of the agent's must-use plugin on.
inline constexpr const char* wpMaintenanceMarker = ".tamrel-maintenance";

struct WPMaintenanceState {
    std::string MaintenanceMode;  // "enabled" or "disabled"
    static constexpr auto fields() {
        return std::tuple{field("maintenance_mode", &WPMaintenanceState::MaintenanceMode)};
    }
};

// Switches the maintenance page of the installation below the customer's home under `webRoot`.
// WordPress's own ".maintenance" (left by an interrupted update) goes either way. On: the
// must-use plugin and the marker are written (0644, the customer's) without following a link;
// a failure answers 500. Off: the marker goes; the plugin stays and shows nothing without it.
Outcome<WPMaintenanceState> setWPMaintenance(const WPSite& site, std::string_view webRoot,
                                             bool enable);

struct WPDebugState {
    std::string DebugMode;  // "enabled" or "disabled"
    static constexpr auto fields() {
        return std::tuple{field("debug_mode", &WPDebugState::DebugMode)};
    }
};

// Sets WP_DEBUG and WP_DEBUG_LOG to `enable` and WP_DEBUG_DISPLAY off in wp-config.php; wp-cli's
// failures are logged only, the answer is the state asked for.
WPDebugState setWPDebug(const WPSite& site, bool enable);

}  // namespace tamrel::wordpress

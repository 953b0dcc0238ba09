#include "startup/sites/saved_directives_recheck.hpp"

#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "sites/directives/saved_directives_check.hpp"

namespace tamrel::startup {

void recheckSavedCustomDirectives(const Config& cfg) {
    if (sites::setAsideRefusedDirectives(cfg).empty()) return;
    // A stopped nginx loads the files when it starts; the test alone tells whether it will.
    auto taken = nginx::takeUp(
        {.by = systemd::isActive("nginx") ? nginx::Reload::unit : nginx::Reload::none});
    if (!taken) {
        logWarn("nginx did not take up the set-aside custom directives",
                {{"error", taken.error().error}});
    }
}

}  // namespace tamrel::startup

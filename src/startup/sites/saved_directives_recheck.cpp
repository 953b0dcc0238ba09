#include "startup/sites/saved_directives_recheck.hpp"

#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "sites/directives/saved_directives_check.hpp"

namespace tamrel::startup {

void recheckSavedCustomDirectives(const Config& cfg) {
    // Setting files aside and nginx's take-up are one change of the web server's files. A
    // stopped nginx loads the files when it starts; the test alone tells whether it will.
    const nginx::ReloadPolicy policy{.by = nginx::Reload::unitWhenActive};
    auto taken = nginx::applyChange({.reload = policy}, [&]() -> Result<ChangeMade> {
        return sites::setAsideRefusedDirectives(cfg).empty() ? ChangeMade::nothing
                                                             : ChangeMade::written;
    });
    if (!taken) {
        logWarn("nginx did not take up the set-aside custom directives",
                {{"error", taken.error().error}});
    }
}

}  // namespace tamrel::startup

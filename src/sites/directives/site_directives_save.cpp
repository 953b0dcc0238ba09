#include "sites/directives/site_directives_save.hpp"

#include <fmt/format.h>

#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "sites/directives/custom_directives_file.hpp"

namespace tamrel::sites {

Outcome<void> saveSiteDirectives(const std::string& user, std::string_view directives,
                                 std::string_view reloadCommand, const std::string& dir) {
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return tamrel::refuse(409, fmt::format("another request is changing customer {}", user),
                              "Site change already in progress");
    }
    auto saved = saveCustomDirectives(user, directives, reloadCommand, dir);
    if (!saved) {
        const DirectivesSaveFailure& f = saved.error();
        switch (f.step) {
            case DirectivesSaveStep::write:
                return tamrel::refuse(500, f.error.text(), "Konnte Datei nicht schreiben");
            case DirectivesSaveStep::test:
                logWarn("custom nginx directives failed validation, rolled back",
                        {{"username", user}, {"error", f.error.text()}});
                return tamrel::refuse(
                    400, f.error.text(),
                    "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht");
            case DirectivesSaveStep::reload:
                return tamrel::refuse(500, f.error.text(), "Nginx-Reload fehlgeschlagen");
        }
    }
    logInfo("custom nginx directives updated", {{"username", user}});
    return {};
}

}  // namespace tamrel::sites

/*
 * Wraps the saving of a directives file in the customer's lock and turns the step that failed into
 * the status and message the client sees. Success and a failed nginx test are logged here with the
 * username.
 */
#include "sites/directives/site_directives_save.hpp"

#include <fmt/format.h>

#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/txn/refusal_answer.hpp"
#include "sites/directives/custom_directives_file.hpp"

namespace tamrel::sites {

Outcome<void> saveSiteDirectives(const std::string& user, std::string_view directives,
                                 std::string_view reloadCommand, const std::string& dir) {
    // The lock is tried, not waited for, so a second request gets its 409 at once. The guard lives
    // until the function returns and so covers the write, the test, the reload and any put-back.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return tamrel::refuse(409, fmt::format("another request is changing customer {}", user),
                              "Site change already in progress");
    }
    auto saved = saveCustomDirectives(user, directives, reloadCommand, dir);
    if (!saved) {
        // A failed test is answered with 400 because the submitted text caused it; a failed write
        // or reload is the server's trouble and gives 500.
        return refuseFor(
            saved.error(),
            {.write = {500, "Konnte Datei nicht schreiben"},
             .check = {.status = 400,
                       .message =
                           "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht",
                       .log =
                           [&user](const ServiceRefusal& refusal) {
                               logWarn("custom nginx directives failed validation, rolled back",
                                       {{"username", user}, {"error", refusal.error.text()}});
                           }},
             .reload = {500, "Nginx-Reload fehlgeschlagen"}});
    }
    logInfo("custom nginx directives updated", {{"username", user}});
    return {};
}

}  // namespace tamrel::sites

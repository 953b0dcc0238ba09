/*
 * Turns away requests aimed at system databases and accounts, answering 403 and logging the name.
 * The two refuse functions look the account up first and return true once they have answered, so
 * the caller must then stop and write no second answer. False means that nothing was sent and the
 * request may go on.
 */
#include "databases/refusals.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

void answerSystemDatabase(http::Context& ctx, std::string_view name) {
    logWarn("rejected system database", {{"db_name", name}});
    ctx.envelope(403, nullptr, "system database", "Zugriff auf Systemdatenbanken nicht erlaubt");
}

void answerSystemAccount(http::Context& ctx, std::string_view name) {
    logWarn("rejected system account", {{"db_user", name}});
    ctx.envelope(403, nullptr, "system account", "Zugriff auf Systemkonten nicht erlaubt");
}

bool refuseUnmanagedMariaDBAccount(http::Context& ctx, std::string_view user,
                                   std::string_view failureMessage) {
    auto unmanaged = isUnmanagedMariaDBAccount(user);
    // A failed lookup also refuses, with a 500: an account of unknown standing is not let through.
    if (!unmanaged) {
        ctx.envelope(500, nullptr, unmanaged.error().text(), failureMessage);
        return true;
    }
    if (*unmanaged) answerSystemAccount(ctx, user);
    return *unmanaged;
}

bool refusePGSuperuser(http::Context& ctx, std::string_view role, std::string_view failureMessage) {
    // A name outside the pattern is never looked up; false leaves the answer to the caller.
    if (!patterns::matches(patterns::dbNamePattern(), role)) return false;
    auto superuser = isPGSuperuserRole(ctx.stopToken(), role);
    if (!superuser) {
        ctx.envelope(500, nullptr, superuser.error().text(), failureMessage);
        return true;
    }
    // The 403 is the same as for other system accounts and does not say that the role is a
    // superuser.
    if (*superuser) answerSystemAccount(ctx, role);
    return *superuser;
}

}  // namespace tamrel::databases

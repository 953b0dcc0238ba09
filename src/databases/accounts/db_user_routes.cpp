/*
 * Serves the routes that list, create, change and delete the MariaDB accounts of a database and
 * reset their passwords. Each handler checks the names from the path, then its other input, then
 * refuses system databases and, where one account is named, the accounts the agent does not
 * manage. Only after that does it call into account_changes.hpp, which does the work on the
 * server. The handlers keep no state between requests, and each check that refuses has already
 * written the answer, so its caller must return at once.
 */
#include <string>
#include <tuple>
#include <vector>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/accounts/account_changes.hpp"
#include "databases/accounts/grant_rules.hpp"
#include "databases/database_handler.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

constexpr std::string_view invalidHostMessage =
    "Host muss localhost, % oder eine gültige IP-Adresse sein";

struct CreateDBUserRequest {
    std::string username;
    std::string password;
    std::string host;
    std::vector<std::string> grants;

    static constexpr auto fields() {
        using R = CreateDBUserRequest;
        return std::tuple{requiredField("username", &R::username),
                          requiredField("password", &R::password).password(),
                          field("host", &R::host), requiredField("grants", &R::grants)};
    }
};

// The database and the user come from the path, so the body carries only the host, which completes
// the account's name, and the new grants.
struct UpdateDBUserGrantsRequest {
    std::string host;
    std::vector<std::string> grants;

    static constexpr auto fields() {
        using R = UpdateDBUserGrantsRequest;
        return std::tuple{field("host", &R::host), requiredField("grants", &R::grants)};
    }
};

struct ResetDBUserPasswordRequest {
    std::string host;
    std::string password;

    static constexpr auto fields() {
        using R = ResetDBUserPasswordRequest;
        return std::tuple{field("host", &R::host),
                          requiredField("password", &R::password).password()};
    }
};

// Listing, creating and updating all answer with this shape, so a client can treat an account
// alike wherever it came from.
Json accountJson(std::string_view user, std::string_view host,
                 const std::vector<std::string>& grants) {
    return Json{{"username", user}, {"host", host}, {"grants", Json(grants)}};
}

// The checks of the path every route of one account shares, in their order: the database name,
// then the user name. True when it has answered.
bool refuseAccountPath(http::Context& ctx, std::string_view database, std::string_view user) {
    if (!patterns::matches(patterns::dbNamePattern(), database)) {
        ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
        return true;
    }
    if (!patterns::matches(patterns::dbUserPattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return true;
    }
    return false;
}

// The refusal of the server's own databases and of the accounts the agent does not manage.
bool refuseSystemNames(http::Context& ctx, std::string_view database, std::string_view user,
                       std::string_view failMessage) {
    // The database is looked at first, so a request that names both a system database and an
    // unmanaged account gets the answer about the database. The result of the account check is
    // passed on as it is: true means the request has been answered.
    if (isSystemMariaDBDatabase(database)) {
        answerSystemDatabase(ctx, database);
        return true;
    }
    return refuseUnmanagedMariaDBAccount(ctx, user, failMessage);
}

}  // namespace

void DatabaseHandler::ListUsers(http::Context& ctx) const {
    std::string database(ctx.param("db_name"));
    if (!patterns::matches(patterns::dbNamePattern(), database)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // No user is named on this route, so only the database half of refuseSystemNames applies.
    if (isSystemMariaDBDatabase(database)) return answerSystemDatabase(ctx, database);
    auto accounts = listAccountGrants(database);
    if (!accounts) {
        logError("failed to list db users", {{"error", accounts.error()}, {"db_name", database}});
        return ctx.envelope(500, nullptr, accounts.error().text(),
                            "Datenbankbenutzer konnten nicht abgefragt werden");
    }
    // Starting from an array makes a database without accounts answer with an empty list and not
    // with null.
    Json list = Json::array();
    // An account whose grants could not be read still appears, with an empty grants list; the
    // client cannot tell it from one that holds none of the allowed privileges.
    for (const AccountGrants& listed : *accounts) {
        list.push_back(accountJson(listed.account.user, listed.account.host, listed.grants));
    }
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void DatabaseHandler::CreateUser(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbankbenutzer konnte nicht angelegt werden";
    std::string database(ctx.param("db_name"));
    // refuseAccountPath does not fit here: the user name is in the body, which can be read only
    // after the path has been checked, and its refusal explains the allowed characters.
    if (!patterns::matches(patterns::dbNamePattern(), database)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    auto req = ctx.bindJsonOr400<CreateDBUserRequest>();
    if (!req) return;
    if (!patterns::matches(patterns::dbUserPattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Benutzername darf nur Buchstaben, Ziffern und Unterstriche "
                            "enthalten (max. 32 Zeichen)");
    }
    // An account open to every host must be asked for with "%"; leaving the host out gives the
    // narrowest choice.
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    // From here on the normalised list is used, both for the server and in the answer: a request
    // for " select" is granted and reported as "SELECT".
    auto grants = validateGrants(req->grants);
    if (!grants) {
        return ctx.envelope(400, nullptr, grants.error().text(), "Ungültige Berechtigungen");
    }
    if (refuseSystemNames(ctx, database, req->username, failed)) return;

    if (auto made = createDatabaseAccount(
            {.database = database, .user = req->username, .host = host}, req->password, *grants);
        !made) {
        // This error brings its own status and message, 409 for an account that exists and 500 for
        // the other failures, so it is not wrapped in a fixed 500 as in the other handlers.
        return answerRefusal(ctx, made.error());
    }
    ctx.envelope(201, accountJson(req->username, host, *grants), nullptr,
                 "Datenbankbenutzer erfolgreich angelegt");
}

void DatabaseHandler::UpdateUserGrants(http::Context& ctx) const {
    constexpr std::string_view failed = "Berechtigungen konnten nicht aktualisiert werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    auto req = ctx.bindJsonOr400<UpdateDBUserGrantsRequest>();
    if (!req) return;
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    // An empty list is refused here, so this route cannot take away an account's last privilege;
    // that is left to deletion.
    auto grants = validateGrants(req->grants);
    if (!grants) {
        return ctx.envelope(400, nullptr, grants.error().text(), "Ungültige Berechtigungen");
    }
    if (refuseSystemNames(ctx, database, user, failed)) return;

    // The new list replaces the old one and is not added to it: an account with SELECT and INSERT
    // that is sent only SELECT loses INSERT. The statements run one by one up to the first
    // failure, so a 500 can follow a change that was partly made.
    if (auto replaced =
            replaceAccountGrants({.database = database, .user = user, .host = host}, *grants);
        !replaced) {
        return ctx.envelope(500, nullptr, replaced.error().text(), failed);
    }
    ctx.envelope(200, accountJson(user, host, *grants), nullptr,
                 "Berechtigungen erfolgreich aktualisiert");
}

void DatabaseHandler::DeleteUser(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbankbenutzer konnte nicht gelöscht werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    // This route reads no body, so the host is a query parameter. The default stands in only for a
    // missing one; an empty string would not turn into localhost as in the body routes but fail
    // isValidHost.
    std::string host(ctx.query("host").value_or("localhost"));
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    if (refuseSystemNames(ctx, database, user, failed)) return;

    // The account itself is dropped, not just its grant on this database, so it is also gone for
    // any other database it could use.
    if (auto dropped = dropDatabaseAccount({.database = database, .user = user, .host = host});
        !dropped) {
        return ctx.envelope(500, nullptr, dropped.error().text(), failed);
    }
    ctx.envelope(200, nullptr, nullptr, "Datenbankbenutzer erfolgreich gelöscht");
}

void DatabaseHandler::ResetUserPassword(http::Context& ctx) const {
    constexpr std::string_view failed = "Passwort konnte nicht geändert werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    auto req = ctx.bindJsonOr400<ResetDBUserPasswordRequest>();
    if (!req) return;
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    if (refuseSystemNames(ctx, database, user, failed)) return;

    // An account without a grant on this database comes back as an ordinary error and is answered
    // with 500 like a failed statement. The success answer carries no data, so the password is not
    // sent back.
    if (auto reset =
            resetAccountPassword({.database = database, .user = user, .host = host}, req->password);
        !reset) {
        return ctx.envelope(500, nullptr, reset.error().text(), failed);
    }
    ctx.envelope(200, nullptr, nullptr, "Passwort erfolgreich geändert");
}

}  // namespace tamrel::databases

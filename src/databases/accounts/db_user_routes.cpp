#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/accounts/account_grants.hpp"
#include "databases/accounts/grant_rules.hpp"
#include "databases/database_handler.hpp"
#include "databases/mysql_client.hpp"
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
                          requiredField("password", &R::password), field("host", &R::host),
                          requiredField("grants", &R::grants)};
    }
};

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
        return std::tuple{field("host", &R::host), requiredField("password", &R::password)};
    }
};

Json accountJson(std::string_view user, std::string_view host,
                 const std::vector<std::string>& grants) {
    return Json{{"username", user}, {"host", host}, {"grants", Json(grants)}};
}

// 'user'@'host', each escaped.
std::string accountName(std::string_view user, std::string_view host) {
    return fmt::format("'{}'@'{}'", escapeSQLString(user), escapeSQLString(host));
}

std::string grantStatement(const std::vector<std::string>& grants, std::string_view database,
                           std::string_view account) {
    return fmt::format("GRANT {} ON `{}`.* TO {}", fmt::join(grants, ", "),
                       grantDatabaseName(database), account);
}

// REVOKE of every form in which the account holds its grant on the database. An account without
// one gets the REVOKE of the escaped form, which the server refuses, so that nothing changes.
Result<std::vector<std::string>> revokeStatements(std::string_view user, std::string_view host,
                                                  std::string_view database) {
    auto forms = grantFormsHeld(user, host, database);
    if (!forms) return std::unexpected(forms.error());
    if (forms->empty()) forms->push_back(escapeGrantWildcards(database));
    std::vector<std::string> statements;
    for (const std::string& form : *forms) {
        statements.push_back(fmt::format("REVOKE ALL PRIVILEGES ON `{}`.* FROM {}",
                                         quoteIdentifierBody(form), accountName(user, host)));
    }
    return statements;
}

// Runs the statements one after the other until one fails; that one is logged under `logMessage`
// and answered with 500, "<run error>: <stderr>" and `failMessage`. True when all ran.
bool runSteps(http::Context& ctx, const std::vector<std::string>& statements,
              std::string_view logMessage, std::string_view failMessage) {
    for (const std::string& statement : statements) {
        exec::CheckedRun run =
            exec::runChecked({"mysql", "-e", statement}, {.capture = exec::Capture::stderrOnly});
        if (run.ok()) continue;
        logError(logMessage,
                 {{"error", *run.failure}, {"step", statement}, {"stderr", run.said()}});
        ctx.envelope(500, nullptr, fmt::format("{}: {}", run.failure->text(), run.said()),
                     failMessage);
        return false;
    }
    return true;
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
    if (isSystemMariaDBDatabase(database)) return answerSystemDatabase(ctx, database);
    auto accounts = listDatabaseAccounts(database);
    if (!accounts) {
        logError("failed to list db users", {{"error", accounts.error()}, {"db_name", database}});
        return ctx.envelope(500, nullptr, accounts.error().text(),
                            "Datenbankbenutzer konnten nicht abgefragt werden");
    }
    Json list = Json::array();
    for (const DatabaseAccount& account : *accounts) {
        auto grants = fetchUserGrantsOnDB(account.user, account.host, database);
        if (!grants) {
            logWarn(
                "failed to fetch grants for user",
                {{"error", grants.error()}, {"username", account.user}, {"host", account.host}});
        }
        list.push_back(
            accountJson(account.user, account.host, grants ? *grants : std::vector<std::string>{}));
    }
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void DatabaseHandler::CreateUser(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbankbenutzer konnte nicht angelegt werden";
    std::string database(ctx.param("db_name"));
    if (!patterns::matches(patterns::dbNamePattern(), database)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    auto req = ctx.bindJson<CreateDBUserRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!patterns::matches(patterns::dbUserPattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Benutzername darf nur Buchstaben, Ziffern und Unterstriche "
                            "enthalten (max. 32 Zeichen)");
    }
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    auto grants = validateGrants(req->grants);
    if (!grants) {
        return ctx.envelope(400, nullptr, grants.error().text(), "Ungültige Berechtigungen");
    }
    if (refuseSystemNames(ctx, database, req->username, failed)) return;

    std::string account = accountName(req->username, host);
    if (auto made = runMySQLStmtStdin(fmt::format("CREATE USER {} IDENTIFIED BY '{}'", account,
                                                  escapeSQLString(req->password)));
        !made) {
        logError("create db user failed", {{"error", made.error()}});
        return ctx.envelope(500, nullptr, made.error().text(), failed);
    }
    if (auto granted = runMySQLArg(grantStatement(*grants, database, account)); !granted) {
        logError("grant privileges failed", {{"error", granted.error()}});
        // The account was made by this request alone: without its grant it would be left
        // unlisted, with a password, and a repeated request could only fail on it.
        (void)runMySQLArg("DROP USER IF EXISTS " + account);
        return ctx.envelope(500, nullptr, granted.error().text(),
                            "Berechtigungen konnten nicht gesetzt werden");
    }
    if (auto flushed = runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        logWarn("FLUSH PRIVILEGES after user create failed", {{"error", flushed.error()}});
    }
    logInfo("database user created",
            {{"username", req->username}, {"host", host}, {"db_name", database}});
    ctx.envelope(201, accountJson(req->username, host, *grants), nullptr,
                 "Datenbankbenutzer erfolgreich angelegt");
}

void DatabaseHandler::UpdateUserGrants(http::Context& ctx) const {
    constexpr std::string_view failed = "Berechtigungen konnten nicht aktualisiert werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    auto req = ctx.bindJson<UpdateDBUserGrantsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    auto grants = validateGrants(req->grants);
    if (!grants) {
        return ctx.envelope(400, nullptr, grants.error().text(), "Ungültige Berechtigungen");
    }
    if (refuseSystemNames(ctx, database, user, failed)) return;

    auto statements = revokeStatements(user, host, database);
    if (!statements) return ctx.envelope(500, nullptr, statements.error().text(), failed);
    // The new grant always in the escaped form: a grant written as the name stands goes with
    // the REVOKE above, and with it the reach into databases the name matches as a pattern.
    statements->push_back(grantStatement(*grants, database, accountName(user, host)));
    statements->push_back("FLUSH PRIVILEGES");
    if (!runSteps(ctx, *statements, "update db user grants step failed", failed)) return;
    logInfo("database user grants updated",
            {{"username", user}, {"host", host}, {"db_name", database}});
    ctx.envelope(200, accountJson(user, host, *grants), nullptr,
                 "Berechtigungen erfolgreich aktualisiert");
}

void DatabaseHandler::DeleteUser(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbankbenutzer konnte nicht gelöscht werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    std::string host(ctx.query("host").value_or("localhost"));
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    if (refuseSystemNames(ctx, database, user, failed)) return;

    auto statements = revokeStatements(user, host, database);
    if (!statements) return ctx.envelope(500, nullptr, statements.error().text(), failed);
    statements->push_back("DROP USER IF EXISTS " + accountName(user, host));
    statements->push_back("FLUSH PRIVILEGES");
    if (!runSteps(ctx, *statements, "delete db user step failed", failed)) return;
    logInfo("database user deleted", {{"username", user}, {"host", host}, {"db_name", database}});
    ctx.envelope(200, nullptr, nullptr, "Datenbankbenutzer erfolgreich gelöscht");
}

void DatabaseHandler::ResetUserPassword(http::Context& ctx) const {
    constexpr std::string_view failed = "Passwort konnte nicht geändert werden";
    std::string database(ctx.param("db_name"));
    std::string user(ctx.param("username"));
    if (refuseAccountPath(ctx, database, user)) return;
    auto req = ctx.bindJson<ResetDBUserPasswordRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    std::string host = req->host.empty() ? "localhost" : req->host;
    if (!isValidHost(host)) return ctx.envelope(400, nullptr, "invalid host", invalidHostMessage);
    if (refuseSystemNames(ctx, database, user, failed)) return;

    auto failure = [&](const Error& error) {
        logError("reset db user password failed", {{"error", error}, {"username", user}});
        ctx.envelope(500, nullptr, error.text(), failed);
    };
    // The path names the database the account belongs to: only an account with a grant on it
    // gets a new password, so the route cannot take over the accounts of other databases.
    auto forms = grantFormsHeld(user, host, database);
    if (!forms) return failure(forms.error());
    if (forms->empty()) {
        return failure(Error(fmt::format("mysql: account {} holds no grant on database {}",
                                         accountName(user, host), database)));
    }
    if (auto changed =
            runMySQLStmtStdin(fmt::format("ALTER USER {} IDENTIFIED BY '{}'",
                                          accountName(user, host), escapeSQLString(req->password)));
        !changed) {
        return failure(changed.error());
    }
    if (auto flushed = runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        logWarn("FLUSH PRIVILEGES after user password reset failed", {{"error", flushed.error()}});
    }
    logInfo("database user password reset",
            {{"username", user}, {"host", host}, {"db_name", database}});
    ctx.envelope(200, nullptr, nullptr, "Passwort erfolgreich geändert");
}

}  // namespace tamrel::databases

#include "databases/accounts/account_changes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "databases/mariadb_name_claim.hpp"

namespace tamrel::databases {

namespace {

// 'user'@'host', each escaped.
std::string quotedAccountName(std::string_view user, std::string_view host) {
    return fmt::format("'{}'@'{}'", mariadb::escapeSQLString(user), mariadb::escapeSQLString(host));
}

std::string quotedAccountName(const AccountOfDatabase& account) {
    return quotedAccountName(account.user, account.host);
}

std::string grantStatement(const std::vector<std::string>& grants, std::string_view database,
                           std::string_view accountName) {
    return fmt::format("GRANT {} ON `{}`.* TO {}", fmt::join(grants, ", "),
                       mariadb::grantDatabaseName(database), accountName);
}

// REVOKE of every form in which the account holds its grant on the database. An account without
// one gets the REVOKE of the escaped form, which the server refuses, so that nothing changes.
Result<std::vector<std::string>> revokeStatements(const AccountOfDatabase& account) {
    auto forms = grantFormsHeld(account.user, account.host, account.database);
    if (!forms) return std::unexpected(forms.error());
    if (forms->empty()) forms->push_back(mariadb::escapeGrantWildcards(account.database));
    std::vector<std::string> statements;
    for (const std::string& form : *forms) {
        statements.push_back(fmt::format("REVOKE ALL PRIVILEGES ON `{}`.* FROM {}",
                                         mariadb::quoteIdentifierBody(form),
                                         quotedAccountName(account)));
    }
    return statements;
}

// Runs the statements one after the other until one fails; that one is logged under
// `logMessage` and fails with "<run error>: <stderr>".
Result<void> runAccountSteps(const std::vector<std::string>& statements,
                             std::string_view logMessage) {
    for (const std::string& statement : statements) {
        exec::CheckedRun run =
            exec::runChecked({"mysql", "-e", statement}, {.capture = exec::Capture::stderrOnly});
        if (run.ok()) continue;
        logError(logMessage,
                 {{"error", *run.failure}, {"step", statement}, {"stderr", run.said()}});
        return failf("{}: {}", run.failure->text(), run.said());
    }
    return {};
}

void flushAfter(std::string_view change) {
    if (auto flushed = mariadb::runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        logWarn(fmt::format("FLUSH PRIVILEGES after {} failed", change),
                {{"error", flushed.error()}});
    }
}

}  // namespace

Result<std::vector<AccountGrants>> listAccountGrants(const std::string& database) {
    auto accounts = listDatabaseAccounts(database);
    if (!accounts) return std::unexpected(accounts.error());
    std::vector<AccountGrants> listed;
    for (DatabaseAccount& account : *accounts) {
        auto grants = fetchUserGrantsOnDB(account.user, account.host, database);
        if (!grants) {
            logWarn(
                "failed to fetch grants for user",
                {{"error", grants.error()}, {"username", account.user}, {"host", account.host}});
        }
        listed.push_back({.account = std::move(account),
                          .grants = grants ? std::move(*grants) : std::vector<std::string>{}});
    }
    return listed;
}

Outcome<> createDatabaseAccount(const AccountOfDatabase& account, const std::string& password,
                                const std::vector<std::string>& grants) {
    const std::string name = quotedAccountName(account);
    // The account must be new: an existing one (another database's) keeps its password and
    // grants, and a creation of the same name running beside this one waits for it.
    auto guard = lockMariaDBNames("", account.user);
    auto exists = mariaDBAccountExists(account.user, account.host);
    if (!exists) {
        return refuse(500, exists.error().text(), "Datenbankbenutzer konnte nicht angelegt werden");
    }
    if (*exists) {
        return refuse(
            409, fmt::format("database account {}@{} already exists", account.user, account.host),
            "Datenbankbenutzer existiert bereits");
    }
    if (auto made = mariadb::runMySQLStmtStdin(fmt::format(
            "CREATE USER {} IDENTIFIED BY '{}'", name, mariadb::escapeSQLString(password)));
        !made) {
        logError("create db user failed", {{"error", made.error()}});
        return refuse(500, made.error().text(), "Datenbankbenutzer konnte nicht angelegt werden");
    }
    if (auto granted = mariadb::runMySQLArg(grantStatement(grants, account.database, name));
        !granted) {
        logError("grant privileges failed", {{"error", granted.error()}});
        // The account was made by this request alone: without its grant it would be left
        // unlisted, with a password, and a repeated request could only fail on it.
        (void)mariadb::runMySQLArg("DROP USER IF EXISTS " + name);
        return refuse(500, granted.error().text(), "Berechtigungen konnten nicht gesetzt werden");
    }
    flushAfter("user create");
    logInfo("database user created",
            {{"username", account.user}, {"host", account.host}, {"db_name", account.database}});
    return {};
}

Result<void> replaceAccountGrants(const AccountOfDatabase& account,
                                  const std::vector<std::string>& grants) {
    auto statements = revokeStatements(account);
    if (!statements) return std::unexpected(statements.error());
    // The new grant always in the escaped form: a grant written as the name stands goes with
    // the REVOKE above, and with it the reach into databases the name matches as a pattern.
    statements->push_back(grantStatement(grants, account.database, quotedAccountName(account)));
    statements->push_back("FLUSH PRIVILEGES");
    if (auto ran = runAccountSteps(*statements, "update db user grants step failed"); !ran) {
        return ran;
    }
    logInfo("database user grants updated",
            {{"username", account.user}, {"host", account.host}, {"db_name", account.database}});
    return {};
}

Result<void> dropDatabaseAccount(const AccountOfDatabase& account) {
    auto statements = revokeStatements(account);
    if (!statements) return std::unexpected(statements.error());
    statements->push_back("DROP USER IF EXISTS " + quotedAccountName(account));
    statements->push_back("FLUSH PRIVILEGES");
    if (auto ran = runAccountSteps(*statements, "delete db user step failed"); !ran) return ran;
    logInfo("database user deleted",
            {{"username", account.user}, {"host", account.host}, {"db_name", account.database}});
    return {};
}

Result<void> resetAccountPassword(const AccountOfDatabase& account, const std::string& password) {
    auto failure = [&](Error error) -> Result<void> {
        logError("reset db user password failed", {{"error", error}, {"username", account.user}});
        return std::unexpected(std::move(error));
    };
    // The path names the database the account belongs to: only an account with a grant on it
    // gets a new password, so the route cannot take over the accounts of other databases.
    auto forms = grantFormsHeld(account.user, account.host, account.database);
    if (!forms) return failure(forms.error());
    if (forms->empty()) {
        return failure(Error(fmt::format("mysql: account {} holds no grant on database {}",
                                         quotedAccountName(account), account.database)));
    }
    if (auto changed = mariadb::runMySQLStmtStdin(fmt::format("ALTER USER {} IDENTIFIED BY '{}'",
                                                              quotedAccountName(account),
                                                              mariadb::escapeSQLString(password)));
        !changed) {
        return failure(changed.error());
    }
    flushAfter("user password reset");
    logInfo("database user password reset",
            {{"username", account.user}, {"host", account.host}, {"db_name", account.database}});
    return {};
}

}  // namespace tamrel::databases

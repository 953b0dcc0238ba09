#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"
#include "databases/accounts/account_grants.hpp"

namespace tamrel::databases {

// One MariaDB account of a database, all three names checked (pattern, host, not a system name
// or an account the agent does not manage).
struct AccountOfDatabase {
    std::string database;
    std::string user;
    std::string host;
};

// An account with a grant row on the database and its allowed privileges there.
struct AccountGrants {
    DatabaseAccount account;
    std::vector<std::string> grants;
};

// The accounts with a grant row on `database`, each with its privileges there; an account whose
// grants cannot be read is listed without any (logged at Warn). Fails when the accounts cannot be
// listed.
Result<std::vector<AccountGrants>> listAccountGrants(const std::string& database);

// CREATE USER with the password (given to the client on standard input, never as an argument),
// the grant on the database in its escaped form, then FLUSH PRIVILEGES (a failure there is only
// logged). An account whose grant fails is dropped again, since this request alone made it.
// Refusals: 409 "database account <user>@<host> already exists" ("Datenbankbenutzer existiert
// bereits") with nothing changed; 500 "Datenbankbenutzer konnte nicht angelegt werden" when the
// account cannot be made, "Berechtigungen konnten nicht gesetzt werden" when the grant fails.
Outcome<> createDatabaseAccount(const AccountOfDatabase& account, const std::string& password,
                                const std::vector<std::string>& grants);

// Revokes every form in which the account holds its grant on the database, grants `grants` in
// the escaped form and flushes, one statement after the other until one fails: "<why>: <what the
// client said>".
Result<void> replaceAccountGrants(const AccountOfDatabase& account,
                                  const std::vector<std::string>& grants);

// Revokes the account's grant on the database, drops the account and flushes, as above.
Result<void> dropDatabaseAccount(const AccountOfDatabase& account);

// Sets a new password (on standard input) for an account that holds a grant on the database, so
// the route cannot take over the accounts of other databases, then flushes (only logged). Fails
// with "mysql: account '<user>'@'<host>' holds no grant on database <database>" for any other.
Result<void> resetAccountPassword(const AccountOfDatabase& account, const std::string& password);

}  // namespace tamrel::databases

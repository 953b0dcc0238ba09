#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The database-level grants of MariaDB accounts. A grant on one database is stored with "_" and
// "%" escaped (mysql_client.hpp grantDatabaseName); grants that earlier installations wrote with
// the name as it stands are still read, changed and revoked, so their accounts stay manageable.

struct DatabaseAccount {
    std::string user;
    std::string host;
};

// The accounts of the rows of "SELECT User, Host FROM mysql.db" as the client prints them: one
// account per line, user and host split at the first tab and trimmed; lines without a tab and
// anonymous accounts (empty user) and dump loading accounts are left out.
std::vector<DatabaseAccount> parseAccountRows(std::string_view rows);

// The accounts that hold a database-level grant row on `database`, in the server's order.
Result<std::vector<DatabaseAccount>> listDatabaseAccounts(std::string_view database);

// The allowed privileges (grant_rules.hpp) that the output of SHOW GRANTS, as runMySQLQuery
// returns it, gives on `database` itself: ALL PRIVILEGES counts as all ten; privileges outside
// the allowed ten (LOCK TABLES, EXECUTE, a column list …) are left out; each keyword once, in
// the order found.
std::vector<std::string> grantsOnDatabase(std::string_view showGrants, std::string_view database);

// The account's allowed privileges on `database`, from SHOW GRANTS; fails with the runner's error.
Result<std::vector<std::string>> fetchUserGrantsOnDB(std::string_view user, std::string_view host,
                                                     std::string_view database);

// The names under which user@host holds a grant row on `database`, as they stand between the
// backticks of a REVOKE: the escaped form first, then the form as it stands when that differs.
// Empty when the account holds no grant on the database (or does not exist).
Result<std::vector<std::string>> grantFormsHeld(std::string_view user, std::string_view host,
                                                std::string_view database);

}  // namespace tamrel::databases

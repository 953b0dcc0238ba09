#pragma once

#include <stop_token>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Loads the PostgreSQL dump `dumpPath` (pg_dump's plain SQL) into the existing database `name`
// with the rights of the database's owner role alone, never the cluster superuser's: a temporary
// login role (NOSUPERUSER NOCREATEDB NOCREATEROLE, a member of the owner role only, a random
// password given to psql in PGPASSWORD) connects over 127.0.0.1 and runs "SET ROLE <owner>"
// before the dump, so a RESET ROLE in the dump still leaves only the owner's rights. psql runs as
// the user nobody (a dump's "\!" runs nothing as root) and loads in one transaction that first
// replaces the public schema: the load takes the place of what the database held, or, on any
// error, changes nothing. The temporary role is dropped on every way out. Failures: "invalid
// database name: \"<name>\"", "database <name> does not exist", "database <name> is owned by the
// superuser role <owner>: not restored", "open <path>: …", "psql import <name>: <error>: <psql's
// error output>", the superuser psql's errors.
Result<void> importPGDump(std::stop_token stop, const std::string& name,
                          const std::string& dumpPath);

}  // namespace tamrel::backup

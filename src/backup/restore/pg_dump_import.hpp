#pragma once

#include <stop_token>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Loads the PostgreSQL dump `dumpPath` (pg_dump's plain SQL) into the existing database `name`
// with the rights of the database's owner role alone, never the cluster superuser's, and only
// when that role is the one the dump's owner record names (pg_dump_owner.hpp): a database that
// now belongs to someone else is left alone. A temporary login role (NOSUPERUSER NOCREATEDB
// NOCREATEROLE, a member of the owner role only, a random password) connects over 127.0.0.1 and
// runs "SET ROLE <owner>" before the dump, so a RESET ROLE in the dump still leaves only the
// owner's rights. psql runs as an account made for this load alone (host::RunAccount: a dump's
// "\!" runs nothing as root, and no other process reads the password), which it finds in a 0600
// password file of that account's (PGPASSFILE), never in its environment or arguments. It loads
// in one transaction that first replaces the public schema: the load takes the place of what the
// database held, or, on any error, changes nothing. The temporary role and the account are
// removed on every way out (dropLeftoverPGRestoreRoles catches those of a process that was
// killed). Failures: "invalid database name: \"<name>\"", "snapshot records no owner of database
// <name>", "database <name> does not exist", "database <name> is owned by the superuser role
// <owner>: not restored", "database <name> is owned by the role <owner>, the snapshot's dump by
// the role <recorded>: not restored", "open <path>: …", the account's creation ("useradd …"),
// "psql import <name>: <error>: <psql's error output>", the superuser psql's errors.
Result<void> importPGDump(std::stop_token stop, const std::string& name,
                          const std::string& dumpPath);

// For the start, before any restore runs: drops the temporary restore roles that a process killed
// during a load left (what they own handed to each database's owner, their sessions ended) and
// removes the load accounts it left. Logs what it did; a cluster that cannot be asked is skipped.
void dropLeftoverPGRestoreRoles();

}  // namespace tamrel::backup

#pragma once

#include <stop_token>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Whose database a PostgreSQL dump holds. The agent keeps no record of which customer a database
// belongs to; the backup run writes, beside each dump "<name>.pgsql", the file "<name>.pgsql.owner"
// with the role that owned the database when it was dumped (a line), and a restore loads the dump
// only into a database that this role still owns. A database that was dropped and made again for
// another customer under the same name is so never overwritten by an older snapshot.

struct PGDatabaseOwner {
    std::string role;
    bool superuser = false;
};

// The database's owner role today. Fails with "database <name> does not exist" or the superuser
// psql's error. `name` must match dbNamePattern.
Result<PGDatabaseOwner> currentPGDatabaseOwner(std::stop_token stop, const std::string& name);

// Writes the owner record of the dump `dumpPath` of the database `name` (mode 0600).
Result<void> recordPGDumpOwner(std::stop_token stop, const std::string& name,
                               const std::string& dumpPath);

// The owner role the dump's record names. Fails with "snapshot records no owner of database
// <name>" (a dump of an older backup run, or a record that is no role name).
Result<std::string> recordedPGDumpOwner(const std::string& name, const std::string& dumpPath);

}  // namespace tamrel::backup

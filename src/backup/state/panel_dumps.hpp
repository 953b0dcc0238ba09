#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup::state {

// The PostgreSQL cluster into <dir>/postgres-all.sql, run as the postgres user; when that fails,
// its error into "postgres-all.error" and the panel database alone (DB_NAME of the panel's
// environment file, with the panel's own login, the password only in PGPASSWORD) into
// "panel-db.sql". Failures: "read <file>: …", "DB_USER missing in <file>", "create
// postgres-all.sql: …", "pg_dumpall failed and DB_NAME missing for fallback: …",
// "pg_dumpall AND pg_dump fallback failed: …".
Result<void> dumpPanelDB(const Config& cfg, std::stop_token stop, const std::string& dir);

// Every MariaDB database into <dir>/mariadb-all.sql; when that fails, the grant tables of the
// database "mysql" with the first error in "mariadb-all.error". Failure: "mysqldump
// --all-databases AND fallback failed: … / …", or the file's or the login's error.
Result<void> dumpMariaDBSystem(const Config& cfg, std::stop_token stop, const std::string& dir);

// The grants of every MariaDB account but root and the system accounts into
// <dir>/mariadb-grants.sql, one statement per line, ending with "FLUSH PRIVILEGES;". Failure:
// "list users: …", or the file's or the login's error.
Result<void> dumpMariaDBGrants(const Config& cfg, std::stop_token stop, const std::string& dir);

// The PowerDNS database of an SQL back end into <dir>/powerdns-db.sql. False only when
// /etc/powerdns/pdns.conf cannot be read; the dump's own outcome is not judged.
bool dumpPowerDNS(std::stop_token stop, const std::string& dir);

// The Roundcube database into <dir>/roundcube-db.sql when Roundcube is installed; true when the
// dump was written.
bool dumpRoundcubeDB(const Config& cfg, std::stop_token stop, const std::string& dir);

// The panel database's counts of customers and databases; 0 for a count that cannot be read.
std::pair<std::int64_t, std::int64_t> panelCounts(const Config& cfg, std::stop_token stop);

}  // namespace tamrel::backup::state

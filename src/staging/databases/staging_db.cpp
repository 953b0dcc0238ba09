/*
 * Clones a production database into a staging one, pushes it back, dumps production into a file
 * and drops staging databases, for both PostgreSQL and MariaDB. Copies are streamed by
 * pipeCommands: PostgreSQL loads under SET ROLE, MariaDB through the loading account of the target
 * database. A clone records in CreatedDB what it made, and dropCreated undoes just that much. A
 * later delete has no such record, so dropStagingDB first asks the server whether the database
 * belongs to the staging account. The entry checks come before these steps and change nothing.
 */
#include "staging/databases/staging_db.hpp"

#include <fmt/format.h>

#include "core/exec/run_into_file.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mariadb_option_file.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postgres/superuser_run.hpp"
#include "core/text/trim_space.hpp"
#include "databases/dump_loading/loading_account.hpp"
#include "databases/mariadb_database.hpp"
#include "databases/mariadb_name_claim.hpp"
#include "databases/postgres.hpp"
#include "databases/system_names.hpp"
#include "staging/databases/pipe_commands.hpp"

namespace tamrel::staging {

namespace {

// The one pattern for database and account names of both servers.
bool dbName(std::string_view name) {
    return patterns::matches(patterns::dbNamePattern(), name);
}

// Whether a query of root's returned a row.
Result<bool> mariaRowExists(const std::string& query) {
    auto rows = mariadb::runMySQLQuery(query);
    if (!rows) return std::unexpected(rows.error());
    return !text::trimSpace(*rows).empty();
}

// BINARY compares byte for byte, so a name that differs only in case does not count as this
// database.
Result<bool> mariaDatabaseExists(std::string_view name) {
    return mariaRowExists(
        fmt::format("SELECT 1 FROM information_schema.SCHEMATA WHERE BINARY SCHEMA_NAME = '{}'",
                    mariadb::escapeSQLString(name)));
}

// The output is trimmed, so a query without rows gives an empty string, which the callers read as
// "not there".
Result<std::string> pgQuery(std::stop_token stop, const std::string& query) {
    auto out = databases::runPGSuperuser(stop, "", query);
    if (!out) return std::unexpected(out.error());
    return std::string(text::trimSpace(*out));
}

// The owner of a PostgreSQL database ("" when there is no such database).
Result<std::string> pgDatabaseOwner(std::stop_token stop, std::string_view database) {
    return pgQuery(stop, fmt::format("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE "
                                     "datname = '{}';",
                                     mariadb::escapeSQLString(database)));
}

// An error means the question could not be answered, and is kept apart from false.
Result<bool> pgRoleExists(std::stop_token stop, std::string_view role) {
    auto found = pgQuery(stop, fmt::format("SELECT 1 FROM pg_roles WHERE rolname = '{}';",
                                           mariadb::escapeSQLString(role)));
    if (!found) return std::unexpected(found.error());
    return !found->empty();
}

// The database name goes last, behind the options.
std::vector<std::string> pgDumpArgv(std::vector<std::string> options, const std::string& db) {
    options.push_back(db);
    return postgres::superuserArgv("pg_dump", options);
}

// Restores as `role` into `database`: psql runs as the cluster's superuser through its socket,
// but the dump's statements run after SET ROLE, with the role's rights alone, and its objects
// become the role's.
Result<void> pgRestore(const DBLimits& limits, std::vector<std::string> dump,
                       const std::string& database, const std::string& role) {
    // The prefix reaches psql before the first byte of the dump, so no statement of the dump runs
    // before the role is set. ON_ERROR_STOP makes psql end with a failure at the first bad
    // statement; by default it would carry on and report success.
    return pipeCommands(
        dump, postgres::superuserArgv("psql", {"-q", "-v", "ON_ERROR_STOP=1", "-d", database}),
        {.consumerPrefix = fmt::format("SET ROLE \"{}\";\n", role),
         .stop = limits.stop,
         .deadline = limits.deadline});
}

// Root's login options come directly behind the program name, the only place where MariaDB clients
// accept an option that names a defaults file.
std::vector<std::string> mysqldumpArgv(const mariadb::MariaDBOptionFile& root,
                                       const std::string& database) {
    std::vector<std::string> argv{"mysqldump"};
    auto options = root.optionArgs();
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--single-transaction", "--quick", database});
    return argv;
}

// Copies `from` into `into` (both MariaDB): dumped as root, loaded by `into`'s loading account.
Result<void> mariaCopy(const Config& cfg, const DBLimits& limits, const std::string& from,
                       const std::string& into) {
    // Both the option file and the loading account are held in locals until pipeCommands returns,
    // since the two command lines depend on them while the programs run.
    auto root = mariadb::MariaDBOptionFile::create(cfg.mariadbRootPass);
    if (!root) return std::unexpected(root.error());
    auto load = databases::DumpLoad::open(into);
    if (!load) return std::unexpected(load.error());
    return pipeCommands(
        mysqldumpArgv(*root, from), load->clientArgv(),
        {.rewriteDefiners = true, .stop = limits.stop, .deadline = limits.deadline});
}

}  // namespace

// False when even one of the three names is outside the pattern. These names end up in SQL and on
// command lines.
bool stagingEntryNamed(const StagingDB& entry) {
    return dbName(entry.stagingName) && dbName(entry.stagingUser) && dbName(entry.prodName);
}

// Returns the reason for a refusal, or nothing when no check objects. Equal names come first: a
// clone or push would otherwise read and write the same database, and a delete would hit
// production.
std::optional<std::string> stagingEntryRefusal(const StagingDB& entry, std::stop_token stop) {
    if (entry.stagingName == entry.prodName) {
        return fmt::format("staging database {} is the production database", entry.stagingName);
    }
    if (entry.postgres()) {
        // Both ends are checked, because a clone writes to one and a push to the other.
        for (const std::string* name : {&entry.prodName, &entry.stagingName}) {
            if (databases::isSystemPGDatabase(*name)) {
                return fmt::format("{} is a system database", *name);
            }
        }
        if (dbName(entry.stagingUser)) {
            auto super = databases::isPGSuperuserRole(stop, entry.stagingUser);
            // A lookup that fails refuses as well: an unknown role is treated like a superuser.
            if (!super || *super) {
                return fmt::format("{} is not a role the agent manages", entry.stagingUser);
            }
        }
        return std::nullopt;
    }
    for (const std::string* name : {&entry.prodName, &entry.stagingName}) {
        if (databases::isSystemMariaDBDatabase(*name)) {
            return fmt::format("{} is a system database", *name);
        }
    }
    if (dbName(entry.stagingUser)) {
        auto unmanaged = databases::isUnmanagedMariaDBAccount(entry.stagingUser);
        // As with roles, a failed lookup counts as unmanaged.
        if (!unmanaged || *unmanaged) {
            return fmt::format("{} is not an account the agent manages", entry.stagingUser);
        }
    }
    return std::nullopt;
}

// PostgreSQL reports no conflict here because provisioning itself refuses names that exist.
Result<std::optional<std::string>> stagingDatabaseConflict(const StagingDB& entry) {
    if (entry.postgres()) return std::nullopt;
    return databases::databaseCreationConflict(entry.stagingName, entry.stagingUser,
                                               entry.stagingPass);
}

namespace {

// What existed is asked before provisioning, since afterwards old and new look alike. The flags
// are set only once provisioning has succeeded and before the restore, so a failed restore leaves
// a record of what to drop.
Result<void> clonePGDatabase(const DBLimits& limits, const StagingDB& entry, CreatedDB& created) {
    // Provisioning refuses a role or database that exists: nothing of the kind is taken over.
    auto roleExisted = pgRoleExists(limits.stop, entry.stagingUser);
    if (!roleExisted) return std::unexpected(roleExisted.error());
    auto owner = pgDatabaseOwner(limits.stop, entry.stagingName);
    if (!owner) return std::unexpected(owner.error());
    if (auto made = databases::provisionPGDatabase(limits.stop, entry.stagingName,
                                                   entry.stagingUser, entry.stagingPass);
        !made) {
        return made;
    }
    // An empty owner means there was no such database before, so this call made it.
    created.database = owner->empty();
    created.user = !*roleExisted;
    // Ownership and grants are left out of the dump: they name production's roles, while the
    // restored objects are to belong to the staging role.
    return pgRestore(limits, pgDumpArgv({"--no-owner", "--no-privileges"}, entry.prodName),
                     entry.stagingName, entry.stagingUser);
}

// Makes the MariaDB staging database and account, unless that would take another's: the
// conflict, or nothing once both are there (the copy is the caller's).
Result<std::optional<std::string>> makeMariaStagingDatabase(const StagingDB& entry,
                                                            CreatedDB& created) {
    // Held until return, so no other holder of these names can come between the conflict check and
    // the creation. The long copy runs after it is released.
    auto names = databases::lockMariaDBNames(entry.stagingName, entry.stagingUser);
    auto conflict = stagingDatabaseConflict(entry);
    // Passes on either a failed check or a found conflict, with `created` untouched.
    if (!conflict || *conflict) return conflict;
    auto dbExisted = mariaDatabaseExists(entry.stagingName);
    if (!dbExisted) return std::unexpected(dbExisted.error());
    auto userExisted = databases::mariaDBAccountExists(entry.stagingUser, "localhost");
    if (!userExisted) return std::unexpected(userExisted.error());
    if (auto made = databases::createMariaDBDatabase(entry.stagingName, entry.stagingUser,
                                                     entry.stagingPass);
        !made) {
        return std::unexpected(made.error());
    }
    created.database = !*dbExisted;
    created.user = !*userExisted;
    return std::nullopt;
}

}  // namespace

// On failure the databases are left as they are; `created` tells the caller what dropCreated has
// to remove.
Outcome<void> cloneDatabase(const Config& cfg, const DBLimits& limits, const StagingDB& entry,
                            CreatedDB& created) {
    // Reset first, so flags from an earlier entry cannot lead to a drop under this one.
    created = {.entry = entry};
    auto failed = [&](const Error& error) {
        logError("staging: db clone failed", {{"db", entry.prodName}, {"error", error}});
        return refuse(500, error.text(), "Datenbank-Klon fehlgeschlagen: " + entry.prodName);
    };
    if (entry.postgres()) {
        if (auto cloned = clonePGDatabase(limits, entry, created); !cloned) {
            return failed(cloned.error());
        }
        return {};
    }
    auto made = makeMariaStagingDatabase(entry, created);
    if (!made) return failed(made.error());
    // A conflict is the caller's to solve by choosing other names, hence 409 and no error log;
    // failures of the work itself give 500.
    if (*made) return refuse(409, **made, "Datenbank oder Datenbankbenutzer existiert bereits");
    if (auto copied = mariaCopy(cfg, limits, entry.prodName, entry.stagingName); !copied) {
        return failed(copied.error());
    }
    return {};
}

// Acts on the flags alone: when only the account was new, the database stays, and with neither
// flag set nothing is run.
void dropCreated(const DBLimits& limits, const CreatedDB& created) {
    const StagingDB& e = created.entry;
    if (e.postgres()) {
        std::string script;
        if (created.database) {
            // The database is dropped before the role, because PostgreSQL refuses to drop a role
            // that still owns one. FORCE ends sessions that would otherwise block the drop.
            script += fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE);\n", e.stagingName);
        }
        if (created.user) script += fmt::format("DROP ROLE IF EXISTS \"{}\";\n", e.stagingUser);
        if (!script.empty()) (void)databases::runPGSuperuser(limits.stop, "", script);
        return;
    }
    if (created.database) {
        (void)mariadb::runMySQLArg(fmt::format("DROP DATABASE IF EXISTS `{}`",
                                               mariadb::quoteIdentifierBody(e.stagingName)));
        (void)databases::dropDumpLoadingAccount(e.stagingName);
    }
    // Tested apart from the database, as an account that existed before must survive.
    if (created.user) {
        (void)mariadb::runMySQLArg(fmt::format("DROP USER IF EXISTS '{}'@'localhost'",
                                               mariadb::escapeSQLString(e.stagingUser)));
    }
}

// Returns nothing to the caller: a refusal or failure is logged, and names outside the pattern are
// passed over silently.
void dropStagingDB(const DBLimits& limits, const StagingDB& entry) {
    if (!dbName(entry.stagingName) || !dbName(entry.stagingUser)) return;
    if (entry.postgres()) {
        auto owner = pgDatabaseOwner(limits.stop, entry.stagingName);
        // A missing database has the empty owner, which differs from the staging user, so it too
        // ends here with the warning.
        if (!owner || *owner != entry.stagingUser) {
            logWarn("staging: database left alone, not owned by the staging role",
                    {{"db", entry.stagingName}, {"user", entry.stagingUser}});
            return;
        }
        if (auto dropped =
                databases::dropPGDatabase(limits.stop, entry.stagingName, entry.stagingUser);
            !dropped) {
            logWarn("staging: drop failed",
                    {{"db", entry.stagingName}, {"error", dropped.error()}});
        }
        return;
    }
    // MariaDB databases have no owner, so a grant held by the staging account stands in as the
    // proof. A failed lookup counts as no proof.
    auto granted = databases::accountHasGrantOn(entry.stagingUser, entry.stagingName);
    if (!granted || !*granted) {
        logWarn("staging: database left alone, the staging account holds no grant on it",
                {{"db", entry.stagingName}, {"user", entry.stagingUser}});
        return;
    }
    if (auto dropped = databases::deleteMariaDBDatabase(entry.stagingName, entry.stagingUser);
        !dropped) {
        logWarn("staging: drop failed", {{"db", entry.stagingName}, {"error", dropped.error()}});
    }
}

// The clone in the other direction: staging is read and production is written.
Result<void> pushDatabase(const Config& cfg, const DBLimits& limits, const StagingDB& entry) {
    if (!entry.postgres()) return mariaCopy(cfg, limits, entry.stagingName, entry.prodName);
    // Read before the restore, which runs as this role so that production's objects stay with
    // their owner instead of passing to the staging role.
    auto owner = pgDatabaseOwner(limits.stop, entry.prodName);
    if (!owner) return std::unexpected(owner.error());
    if (owner->empty()) return failf("database {} does not exist", entry.prodName);
    // Production already holds objects of the same names, so the dump drops each before making it
    // anew; IF EXISTS lets objects that are new in staging pass.
    return pgRestore(
        limits,
        pgDumpArgv({"--clean", "--if-exists", "--no-owner", "--no-privileges"}, entry.stagingName),
        entry.prodName, *owner);
}

Result<void> dumpProductionInto(const Config& cfg, const DBLimits& limits, const StagingDB& entry,
                                int out, const std::string& path) {
    std::optional<Error> writeError;
    exec::CheckedRun run;
    if (entry.postgres()) {
        // Taken without the options of a clone, so owners and grants stay in the dump.
        run = exec::runIntoFile(pgDumpArgv({}, entry.prodName), out, path, limits.stop, writeError);
    } else {
        auto root = mariadb::MariaDBOptionFile::create(cfg.mariadbRootPass);
        if (!root) return std::unexpected(root.error());
        run = exec::runIntoFile(mysqldumpArgv(*root, entry.prodName), out, path, limits.stop,
                                writeError);
    }
    // A write error is returned first, even when the dump program itself reports success.
    if (writeError) return std::unexpected(*writeError);
    return run.check();
}

}  // namespace tamrel::staging

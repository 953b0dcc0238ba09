#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::staging {

// One database of a site's staging copy, as the panel names it.
struct StagingDB {
    std::string engine;  // "postgres", else MariaDB
    std::string prodName;
    std::string stagingName;
    std::string stagingUser;
    std::string stagingPass;

    bool postgres() const { return engine == "postgres"; }

    static constexpr auto fields() {
        using R = StagingDB;
        return std::tuple{field("engine", &R::engine), field("prod_name", &R::prodName),
                          field("staging_name", &R::stagingName),
                          field("staging_user", &R::stagingUser),
                          field("staging_pass", &R::stagingPass).password()};
    }
};

// The time a route's database programs may take, and the request's cancellation.
struct DBLimits {
    std::stop_token stop{};
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// Whether the entry's staging name, staging user and production name all match dbNamePattern;
// entries that do not are skipped by the clone and the delete.
bool stagingEntryNamed(const StagingDB& entry);

// Why the entry must not be touched at all, or nothing: a database or account of the servers
// themselves ("<name> is a system database", "<user> is not an account the agent manages"), a
// PostgreSQL superuser role, or a staging name equal to the production name. The routes answer
// 403 before anything changes.
std::optional<std::string> stagingEntryRefusal(const StagingDB& entry, std::stop_token stop);

// Why creating the entry's staging database would take a MariaDB database or account that is
// another's (databases::databaseCreationConflict: an existing database or account may only be
// the same database with its own account), or nothing. A PostgreSQL entry gives nothing, since
// its provisioning refuses a role or database that exists. Fails when the server cannot be asked.
Result<std::optional<std::string>> stagingDatabaseConflict(const StagingDB& entry);

// What a clone made, so that undoing it never drops what existed before the request.
struct CreatedDB {
    StagingDB entry;
    bool database = false;
    bool user = false;
};

// Creates the staging database and its account (an existing database is kept and loaded into
// when it is the same database with its own account, as a clone run again finds it) and copies
// the production database into it: MariaDB dumped as root and loaded through the staging
// database's loading account, PostgreSQL dumped without owners and privileges and restored as
// the staging role, so the copy is the staging account's to read. The MariaDB names are held
// against every other creation from the conflict check to their creation; a conflict answers
// 409 "Datenbank oder Datenbankbenutzer existiert bereits" with nothing made, any other failure
// 500 "Datenbank-Klon fehlgeschlagen: <production name>". `created` tells what the call made,
// also when it fails.
Outcome<void> cloneDatabase(const Config& cfg, const DBLimits& limits, const StagingDB& entry,
                            CreatedDB& created);

// Drops what a failed clone made of the entry; errors are ignored.
void dropCreated(const DBLimits& limits, const CreatedDB& created);

// Drops a staging copy's database and account on request: only when the entry hangs together
// (the MariaDB account holds a grant on the database, the PostgreSQL role owns it), so that a
// name alone never drops a database. Errors are ignored and logged.
void dropStagingDB(const DBLimits& limits, const StagingDB& entry);

// Overwrites the production database with the staging database: MariaDB loaded through the
// production database's loading account, PostgreSQL restored with "--clean --if-exists" as the
// production database's owner, who keeps its tables. Objects the staging dump does not hold stay.
Result<void> pushDatabase(const Config& cfg, const DBLimits& limits, const StagingDB& entry);

// Writes a dump of the production database into the open file `out` (named `path`): the
// snapshot a push takes first. Fails when the dump or the write fails.
Result<void> dumpProductionInto(const Config& cfg, const DBLimits& limits, const StagingDB& entry,
                                int out, const std::string& path);

}  // namespace tamrel::staging

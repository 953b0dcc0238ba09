#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/temp_file.hpp"
#include "staging/databases/staging_db.hpp"

namespace tamrel::staging {

// A CMS installation's database as its configuration file names it: the database and the
// account the installation itself logs in with. The staging routes reach a live or a staging
// database only through the account of the installation that names it, so a request can never
// point them at another customer's database.
struct AppDatabase {
    std::string name;
    std::string user;
    std::string password;
};

// The account's option file (core/mariadb), refusing an empty user, root and values with line
// breaks.
Result<fs::TempFile> appOptionFile(const AppDatabase& db);

// Streams mysqldump of `db` (its own account, --single-transaction --quick) into the open file
// `out` (named `path`). Fails on the dump's or the write's failure: nothing is kept cut short.
Result<void> dumpAppDatabase(const AppDatabase& db, const DBLimits& limits, int out,
                             const std::string& path);

// Streams a dump of `from` into `into`, each reached with its own account; the client loads
// with --binary-mode --sandbox. Errors as pipeCommands gives them.
Result<void> copyAppDatabase(const AppDatabase& from, const AppDatabase& into,
                             const DBLimits& limits);

// Creates a new staging database "staging_<YYYYmmddHHMMSS local time>", or, when that name is
// taken (two clones in one second), the first free "…_2", "…_3": never one that exists. Returns
// the name.
Result<std::string> createStagingDatabase();

// A backup file of root's in /tmp: "<stem>.sql" made new (O_EXCL, no link followed, 0600), or
// "<stem>-2.sql" and so on when the name is taken. Returns the descriptor and the path.
struct BackupFile {
    fs::UniqueFd fd;
    std::string path;
};
Result<BackupFile> createRootBackupFile(const std::string& stem);

}  // namespace tamrel::staging

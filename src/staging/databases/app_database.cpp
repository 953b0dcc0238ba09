/*
 * Dumps and copies an installation's database through the account its configuration names, and
 * makes the new names that a clone or backup needs. Logins travel in option files, which a dump or
 * copy holds in locals until its client programs have ended. A dump goes straight into a
 * descriptor the caller opened, while a copy joins two clients through pipeCommands. New databases
 * and backup files are claimed by creating them, with up to fifty names tried.
 */
#include "staging/databases/app_database.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/exec/run_into_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/mariadb/account_option_file.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "staging/databases/pipe_commands.hpp"
#include "wordpress/database/wp_private_export.hpp"

namespace tamrel::staging {

// The clients get only this file's path on their command line, so the password does not show in
// the process list.
Result<fs::TempFile> appOptionFile(const AppDatabase& db) {
    return mariadb::writeAccountOptionFile("tamrel-stg-", {.user = db.user,
                                                           .password = db.password,
                                                           .userName = "database user",
                                                           .passwordName = "database password"});
}

Result<void> dumpAppDatabase(const AppDatabase& db, const DBLimits& limits, int out,
                             const std::string& path) {
    auto options = appOptionFile(db);
    if (!options) return std::unexpected(options.error());
    std::optional<Error> writeError;
    // The "--" ends the options, so a database name that begins with a dash is still read as a
    // name.
    exec::CheckedRun run = exec::runIntoFile(
        mariadb::accountClientArgv("mysqldump", options->path(),
                                   {"--single-transaction", "--quick", "--", db.name}),
        out, path, limits.stop, writeError);
    // A failed write is reported ahead of the program's own result, which may be no more than its
    // consequence.
    if (writeError) return std::unexpected(*writeError);
    return run.check();
}

Result<void> copyAppDatabase(const AppDatabase& from, const AppDatabase& into,
                             const DBLimits& limits) {
    auto source = appOptionFile(from);
    if (!source) return std::unexpected(source.error());
    auto target = appOptionFile(into);
    if (!target) return std::unexpected(target.error());
    return pipeCommands(
        mariadb::accountClientArgv("mysqldump", source->path(),
                                   {"--single-transaction", "--quick", "--", from.name}),
        mariadb::accountClientArgv("mysql", target->path(),
                                   {"--binary-mode", "--sandbox", "--", into.name}),
        {.stop = limits.stop, .deadline = limits.deadline});
}

Result<std::string> createStagingDatabase() {
    const std::string base = "staging_" + wordpress::wpLocalStamp("%Y%m%d%H%M%S");
    // The first try is the bare stamp, such as staging_20300102030405, then the same with _2, up
    // to _50. CREATE without IF NOT EXISTS makes the server decide, so two calls cannot both take
    // one name.
    for (int n = 1; n <= 50; ++n) {
        std::string name = n == 1 ? base : fmt::format("{}_{}", base, n);
        auto made = mariadb::runMySQLArg(
            fmt::format("CREATE DATABASE `{}`", mariadb::quoteIdentifierBody(name)));
        if (made) return name;
        // Only the server's "database exists" moves on to the next name; another error would
        // repeat with each name and is returned at once.
        if (made.error().text().find("database exists") == std::string::npos) {
            return std::unexpected(made.error());
        }
    }
    return failf("no free staging database name after {}", base);
}

Result<BackupFile> createRootBackupFile(const std::string& stem) {
    for (int n = 1; n <= 50; ++n) {
        std::string path = n == 1 ? stem + ".sql" : fmt::format("{}-{}.sql", stem, n);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return BackupFile{.fd = fs::UniqueFd(fd), .path = path};
        if (errno != EEXIST) return std::unexpected(fs::sysError("create", path, errno));
    }
    return failf("create {}.sql: every name is taken", stem);
}

}  // namespace tamrel::staging

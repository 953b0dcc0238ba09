/*
 * Dumps one MariaDB or PostgreSQL database into a file in the caller's directory, with the dump
 * program's output going to an already opened descriptor. Both methods check the name, create the
 * file, run the program and look for a write error before the program's own failure; the
 * PostgreSQL one also records the owner.
 */
#include <re2/re2.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/restore/pg_dump_owner.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run_into_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/mariadb/mariadb_option_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postgres/superuser_run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// Must come first in both dump methods, since the name becomes part of a file path as well as a
// program argument.
Result<void> checkDumpName(const std::string& name) {
    if (!RE2::FullMatch(name, patterns::dbNamePattern())) {
        return failf("invalid database name: {:?}", name);
    }
    return {};
}

Result<fs::UniqueFd> createDumpFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_TRUNC
    // empties a file that is already there.
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return wrap("create dump file", fs::sysError("open", path, errno));
    return fd;
}

}  // namespace

Result<void> BackupHandler::dumpDatabase(std::stop_token stop, const std::string& name,
                                         const std::string& dir) const {
    if (auto ok = checkDumpName(name); !ok) return ok;
    auto login = mariadb::MariaDBOptionFile::create(cfg->mariadbRootPass);
    if (!login) return std::unexpected(login.error());
    std::vector<std::string> argv{"mysqldump"};
    // MySQL's client programs accept option-file arguments only at the front, so these go before
    // the other options.
    std::ranges::copy(login->optionArgs(), std::back_inserter(argv));
    argv.insert(argv.end(), {"--single-transaction", "--quick", name});
    std::string path = dir + "/" + name + ".sql";
    auto out = createDumpFile(path);
    if (!out) return std::unexpected(out.error());
    std::optional<Error> writeError;
    auto ran = exec::runIntoFile(std::move(argv), out->get(), path, stop, writeError);
    // Tested first because a failed write can make mysqldump fail as well, and its exit error
    // would then hide the cause.
    if (writeError) return wrapf(*writeError, "mysqldump {}: {}", name);
    if (!ran.ok()) {
        // Untrimmed, as mysqldump wrote it.
        return wrapf(*ran.failure, "mysqldump {1}: {2}: {0}", ran.result.err, name);
    }
    return {};
}

Result<void> BackupHandler::dumpPGDatabase(std::stop_token stop, const std::string& name,
                                           const std::string& dir) const {
    if (auto ok = checkDumpName(name); !ok) return ok;
    std::string path = dir + "/" + name + ".pgsql";
    auto out = createDumpFile(path);
    if (!out) return std::unexpected(out.error());
    std::optional<Error> writeError;
    auto ran = exec::runIntoFile(postgres::superuserArgv("pg_dump", {name}), out->get(), path, stop,
                                 writeError);
    if (writeError) return wrapf(*writeError, "pg_dump {}: {}", name);
    if (!ran.ok()) {
        return std::unexpected(ran.errorAs(fmt::format("pg_dump {}", name)));
    }
    // A restore loads the dump only into a database this role still owns.
    return recordPGDumpOwner(stop, name, path);
}

}  // namespace tamrel::backup

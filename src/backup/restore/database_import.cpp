/*
 * Loads a MariaDB dump into a database, creating the database first if it does not exist. Two
 * logins are involved: the root login only issues the CREATE DATABASE, and the dump itself is
 * streamed to a second client run under the loading account. An existing database is not emptied
 * beforehand.
 */
#include <re2/re2.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/mariadb/mariadb_option_file.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/dump_loading/dump_input.hpp"
#include "databases/dump_loading/loading_account.hpp"

namespace tamrel::backup {

Result<void> BackupHandler::importDatabase(const std::string& name,
                                           const std::string& dumpPath) const {
    // Must come first: the name is put between backquotes in the SQL below without escaping.
    if (!RE2::FullMatch(name, patterns::dbNamePattern())) {
        return failf("invalid database name: {:?}", name);
    }
    auto login = mariadb::MariaDBOptionFile::create(cfg->mariadbRootPass);
    if (!login) return std::unexpected(login.error());
    std::vector<std::string> client{"mysql"};
    std::ranges::copy(login->optionArgs(), std::back_inserter(client));

    std::vector<std::string> create = client;
    create.insert(create.end(), {"-e", fmt::format("CREATE DATABASE IF NOT EXISTS `{}`", name)});
    auto created = exec::runChecked(std::move(create), {.capture = exec::Capture::stderrOnly});
    if (!created.ok()) {
        // The numbered places order the message as database name, failure, then the client's
        // standard error.
        return wrapf(*created.failure, "create database {1}: {2}: {0}", created.result.err, name);
    }

    // O_NOFOLLOW refuses a dump path whose last part is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of the client processes.
    fs::UniqueFd dump(::open(dumpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!dump) return wrap("open sql file", fs::sysError("open", dumpPath, errno));
    // The dump is fed as it is read; a read error ends the input and fails the import.
    std::string piece(64 << 10, '\0');
    auto nextPiece = [&]() -> Result<std::string_view> {
        for (;;) {
            ssize_t n = ::read(dump.get(), piece.data(), piece.size());
            // The view points into piece and holds only until the next read overwrites it. At the
            // end of the file it is empty.
            if (n >= 0) return std::string_view(piece.data(), static_cast<size_t>(n));
            if (errno != EINTR) return std::unexpected(fs::sysError("read", dumpPath, errno));
        }
    };
    // A snapshot's dump is customer data: it loads as the database's own loading account, so a
    // GRANT, CREATE USER or another database in it is refused by the server.
    auto load = databases::DumpLoad::open(name);
    if (!load) return wrapf(load.error(), "mysql import {}: {}", name);
    databases::DumpInput input(nextPiece);
    auto imported = exec::runChecked(
        load->clientArgv(),
        {.inputSource = [&] { return input.next(); }, .capture = exec::Capture::stderrOnly});
    // Checked before the exit status, so that a failed read is reported as the cause rather than
    // whatever the client made of its cut-off input.
    if (imported.result.inputError) {
        return wrapf(*imported.result.inputError, "mysql import {}: {}", name);
    }
    if (!imported.ok()) {
        return wrapf(*imported.failure, "mysql import {1}: {2}: {0}", imported.result.err, name);
    }
    return {};
}

}  // namespace tamrel::backup

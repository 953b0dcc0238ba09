/*
 * Ties a PostgreSQL dump to the role that owned its database, through a one-line text file beside
 * the dump. The backup side asks the server for the owner and writes the role; the restore side
 * reads the line back and takes it only if it has the form of a database name. The two sides share
 * nothing but the path derived from the dump's path, so the record has to stay beside its dump
 * under the same base name.
 */
#include "backup/restore/pg_dump_owner.hpp"

#include <re2/re2.h>

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_file.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/postgres.hpp"

namespace tamrel::backup {

namespace {

std::string ownerRecordPath(const std::string& dumpPath) {
    return dumpPath + ".owner";
}

}  // namespace

Result<PGDatabaseOwner> currentPGDatabaseOwner(std::stop_token stop, const std::string& name) {
    // The name matched dbNamePattern: it stands in the literal as it is.
    auto answer = databases::runPGSuperuser(
        stop, "",
        fmt::format("SELECT r.rolname || '|' || r.rolsuper FROM pg_database d JOIN pg_roles r "
                    "ON r.oid = d.datdba WHERE d.datname = '{}';\n",
                    name));
    if (!answer) return std::unexpected(answer.error());
    std::string line = answer->substr(0, answer->find('\n'));
    // The answer is one line such as "shop|false". A quoted role name may contain a bar, the
    // boolean cannot, so the last bar is the separator: "a|b|true" gives "a|b" and "true". An
    // unknown database yields no row, hence no bar.
    size_t bar = line.rfind('|');
    if (bar == std::string::npos) return failf("database {} does not exist", name);
    return PGDatabaseOwner{line.substr(0, bar), line.substr(bar + 1) == "true"};
}

Result<void> recordPGDumpOwner(std::stop_token stop, const std::string& name,
                               const std::string& dumpPath) {
    auto owner = currentPGDatabaseOwner(stop, name);
    if (!owner) return std::unexpected(owner.error());
    return fs::writeFile(ownerRecordPath(dumpPath), owner->role + "\n", {.mode = 0600});
}

Result<std::string> recordedPGDumpOwner(const std::string& name, const std::string& dumpPath) {
    const std::string path = ownerRecordPath(dumpPath);
    // O_NOFOLLOW refuses a symbolic link in the record's place, and O_NONBLOCK keeps the open from
    // waiting for a writer if a FIFO lies there.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    auto text = fd ? fs::readRegularFile(fd.get(), path, 256)
                   : Result<std::string>(std::unexpected(fs::sysError("open", path, errno)));
    std::string role = text ? text->substr(0, text->find('\n')) : std::string();
    if (!text || !RE2::FullMatch(role, patterns::dbNamePattern())) {
        return failf("snapshot records no owner of database {}", name);
    }
    return role;
}

}  // namespace tamrel::backup

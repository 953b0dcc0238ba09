/*
 * Restores a PostgreSQL dump into an existing database with no more than its owner's rights. The
 * import first checks that the database's present owner is a plain role and the same one the dump
 * was recorded under, then creates a short-lived system account and a short-lived login role that
 * is a member of the owner. psql runs as that account, logs in as that role and reads a preamble
 * followed by the dump. The role is dropped when the import returns, and a separate sweep removes
 * roles and accounts left by a run that was cut short.
 */
#include "backup/restore/pg_dump_import.hpp"

#include <re2/re2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "backup/restore/pg_dump_owner.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/run_account.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "databases/postgres.hpp"

namespace tamrel::backup {

namespace {

// The temporary login roles are "tamrel_restore_" and 16 hexadecimal digits; psql runs as an
// account of its own per load, "_tamrel-pgload-" and 12 hexadecimal digits.
constexpr std::string_view loadingRolePattern = "^tamrel_restore_[0-9a-f]{16}$";
constexpr std::string_view loadAccountPrefix = "_tamrel-pgload-";

// The temporary login role of one load, dropped (with whatever it came to own, given to the
// owner) when the load ends.
class LoadingRole {
  public:
    static Result<LoadingRole> create(std::stop_token stop, const std::string& database,
                                      const std::string& owner) {
        // Eight random bytes make the 16 hexadecimal digits that loadingRolePattern expects.
        // Change the name here and the pattern together, or the sweep no longer finds leftover
        // roles.
        LoadingRole role(database, "tamrel_restore_" + text::randomHex(8), text::randomHex(24));
        // The password only in psql's input, never on a command line.
        auto made = databases::runPGSuperuser(
            stop, "",
            fmt::format("CREATE ROLE \"{}\" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE "
                        "NOREPLICATION NOBYPASSRLS PASSWORD '{}' IN ROLE \"{}\";\n",
                        role.name_, role.password_, owner));
        if (!made) return std::unexpected(made.error());
        // Set only once the role exists: the destructor takes an empty owner to mean there is
        // nothing to drop.
        role.owner_ = owner;
        return role;
    }
    // Emptying the source's owner_ leaves its destructor idle, so the role is dropped once, by the
    // object that now holds it.
    LoadingRole(LoadingRole&& other) noexcept
        : database_(std::move(other.database_)),
          name_(std::move(other.name_)),
          password_(std::move(other.password_)),
          owner_(std::exchange(other.owner_, {})) {}
    // Assigning over a live object would lose the name of its role without dropping it.
    LoadingRole& operator=(LoadingRole&&) = delete;
    // REASSIGN OWNED and DROP OWNED act on the database they are connected to, hence database_
    // here. They come before DROP ROLE because PostgreSQL refuses to drop a role that still owns
    // objects or holds privileges.
    ~LoadingRole() {
        if (owner_.empty()) return;
        // Not bound to the request: a role left behind is a login nobody should hold.
        auto reassigned = databases::runPGSuperuser(
            {}, database_,
            fmt::format("REASSIGN OWNED BY \"{0}\" TO \"{1}\";\nDROP OWNED BY \"{0}\";\n", name_,
                        owner_));
        // Tried even when the reassignment failed, since a role that owns nothing can still be
        // dropped.
        auto dropped =
            databases::runPGSuperuser({}, "", fmt::format("DROP ROLE IF EXISTS \"{}\";\n", name_));
        if (!reassigned || !dropped) {
            logError("temporary restore role could not be dropped",
                     {{"role", name_}, {"error", !dropped ? dropped.error() : reassigned.error()}});
        }
    }

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }

  private:
    LoadingRole(std::string database, std::string name, std::string password)
        : database_(std::move(database)), name_(std::move(name)), password_(std::move(password)) {}

    std::string database_;
    std::string name_;
    std::string password_;
    std::string owner_;
};

// Drops `role` after giving what it came to own in each database to that database's owner, once
// its sessions are ended.
Result<void> dropLeftoverRole(const std::string& role) {
    // Sessions are ended first, since an open one could go on creating objects for the role after
    // the listing. pg_shdepend is shared by the whole cluster, so one query finds the databases
    // where something depends on the role; each comes back as a row such as "shop|shop_owner".
    auto holding = databases::runPGSuperuser(
        {}, "",
        fmt::format(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{0}';\n"
            "SELECT DISTINCT d.datname || '|' || o.rolname FROM pg_shdepend s "
            "JOIN pg_database d ON d.oid = s.dbid JOIN pg_roles o ON o.oid = d.datdba "
            "WHERE s.refobjid = (SELECT oid FROM pg_roles WHERE rolname = '{0}');\n",
            role));
    if (!holding) return std::unexpected(holding.error());
    for (std::string_view row : text::splitOn(*holding, '\n')) {
        const size_t bar = row.find('|');
        if (bar == std::string_view::npos) continue;  // the terminations' own lines
        const std::string database(row.substr(0, bar));
        const std::string owner(row.substr(bar + 1));
        // Both names go into a connection or into quoted SQL, so others than the pattern allows
        // are passed over. If such a database still holds objects of the role, the DROP ROLE below
        // fails and that error is returned.
        if (!RE2::FullMatch(database, patterns::dbNamePattern()) ||
            !RE2::FullMatch(owner, patterns::dbNamePattern())) {
            continue;
        }
        auto handed = databases::runPGSuperuser(
            {}, database,
            fmt::format("REASSIGN OWNED BY \"{0}\" TO \"{1}\";\nDROP OWNED BY \"{0}\";\n", role,
                        owner));
        if (!handed) return std::unexpected(handed.error());
    }
    auto dropped =
        databases::runPGSuperuser({}, "", fmt::format("DROP ROLE IF EXISTS \"{}\";\n", role));
    if (!dropped) return std::unexpected(dropped.error());
    return {};
}

}  // namespace

Result<void> importPGDump(std::stop_token stop, const std::string& name,
                          const std::string& dumpPath) {
    if (!RE2::FullMatch(name, patterns::dbNamePattern())) {
        return failf("invalid database name: {:?}", name);
    }
    // Opened before the account and the role are created, so a missing dump fails with nothing to
    // undo.
    fs::UniqueFd dump(::open(dumpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!dump) return std::unexpected(fs::sysError("open", dumpPath, errno));
    auto recorded = recordedPGDumpOwner(name, dumpPath);
    if (!recorded) return std::unexpected(recorded.error());
    auto owner = currentPGDatabaseOwner(stop, name);
    if (!owner) return std::unexpected(owner.error());
    // The owner's name is put into quoted SQL further down, in the role's creation and in the
    // preamble.
    if (!RE2::FullMatch(owner->role, patterns::dbNamePattern())) {
        return failf("database {} is owned by the role {:?}, which the agent does not manage", name,
                     owner->role);
    }
    // The dump's statements run with the owner's rights, so a superuser owner would give them
    // power over the whole server.
    if (owner->superuser) {
        return failf("database {} is owned by the superuser role {}: not restored", name,
                     owner->role);
    }
    // A database that has changed hands since the snapshot is refused here, before anything in it
    // is touched.
    if (owner->role != *recorded) {
        return failf(
            "database {} is owned by the role {}, the snapshot's dump by the role {}: not restored",
            name, owner->role, *recorded);
    }
    // psql reads what the dump says (a "\\!" in it runs a program): as an account of its own,
    // which alone reads the role's password file.
    auto account = host::RunAccount::create(loadAccountPrefix);
    if (!account) return std::unexpected(account.error());
    // Declared after the account, so on each return from here on the role is destroyed before the
    // account.
    auto role = LoadingRole::create(stop, name, owner->role);
    if (!role) return std::unexpected(role.error());
    // The fields are host, port, database, user and password, with a star matching anything. Role
    // name and password consist of letters, digits and underscores, so no colon or backslash needs
    // escaping.
    auto passFile = account->writeSecret(
        "pgpass", fmt::format("*:*:*:{}:{}\n", role->name(), role->password()));
    if (!passFile) return std::unexpected(passFile.error());

    // Before the dump, in the same transaction: the owner's rights, and an empty public schema
    // for the dump's objects.
    std::string preamble = fmt::format(
        "SET ROLE \"{0}\";\nDROP SCHEMA IF EXISTS public CASCADE;\n"
        "CREATE SCHEMA public AUTHORIZATION \"{0}\";\n",
        owner->role);
    bool preambleSent = false;
    std::string piece(64 << 10, '\0');
    auto nextPiece = [&]() -> Result<std::string_view> {
        // The first call hands out the preamble and later ones the file, so psql sees a single
        // script. An empty view marks the end of the file.
        if (!preambleSent) {
            preambleSent = true;
            return std::string_view(preamble);
        }
        for (;;) {
            ssize_t n = ::read(dump.get(), piece.data(), piece.size());
            if (n >= 0) return std::string_view(piece.data(), static_cast<size_t>(n));
            if (errno != EINTR) return std::unexpected(fs::sysError("read", dumpPath, errno));
        }
    };
    std::vector<std::string> argv = account->runAs();
    // Without ON_ERROR_STOP, psql would carry on after a failed statement. -X keeps startup files
    // from changing the session, and the numeric host makes it connect over TCP instead of the
    // local socket.
    argv.insert(argv.end(), {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "--single-transaction",
                             "-h", "127.0.0.1", "-U", role->name(), "-d", name});
    auto loaded = exec::runChecked(
        std::move(argv),
        {.env = exec::customerEnvironment(
             {"PGPASSFILE=" + *passFile, "HOME=" + account->home(), "TMPDIR=" + account->home()}),
         .workDir = account->home(),
         .inputSource = nextPiece,
         .capture = exec::Capture::stderrOnly,
         .stop = stop});
    // A read error is reported ahead of psql's own failure, which may be no more than its
    // consequence.
    if (loaded.result.inputError) {
        return wrapf(*loaded.result.inputError, "psql import {}: {}", name);
    }
    if (!loaded.ok()) {
        return wrapf(*loaded.failure, "psql import {1}: {2}: {0}", loaded.result.err, name);
    }
    return {};
}

// To be called while no import is running: it takes every role whose name fits the pattern as left
// over and ends its sessions, so it would break a load in progress.
void dropLeftoverPGRestoreRoles() {
    auto roles = databases::runPGSuperuser(
        {}, "",
        fmt::format("SELECT rolname FROM pg_roles WHERE rolname ~ '{}';\n", loadingRolePattern));
    if (!roles) {
        logDebug("leftover restore roles not checked", {{"error", roles.error()}});
    } else {
        for (std::string_view row : text::splitOn(*roles, '\n')) {
            const std::string role(row);
            // Skips blank lines in the reply and makes sure that only a name of the expected form
            // reaches the SQL of dropLeftoverRole.
            if (!RE2::FullMatch(role, std::string(loadingRolePattern))) continue;
            if (auto dropped = dropLeftoverRole(role); !dropped) {
                logError("leftover restore role could not be dropped",
                         {{"role", role}, {"error", dropped.error()}});
            } else {
                logWarn("restore role left by an earlier run dropped", {{"role", role}});
            }
        }
    }
    // Runs even when the role query failed, since the system accounts can be removed without a
    // database server.
    if (auto removed = host::removeLeftoverRunAccounts(loadAccountPrefix); !removed) {
        logError("leftover restore load accounts could not be removed",
                 {{"error", removed.error()}});
    }
}

}  // namespace tamrel::backup

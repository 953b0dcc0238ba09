#include "backup/restore/pg_dump_import.hpp"

#include <re2/re2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "databases/postgres.hpp"

namespace tamrel::backup {

namespace {

struct DatabaseOwner {
    std::string role;
    bool superuser = false;
};

Result<DatabaseOwner> databaseOwner(std::stop_token stop, const std::string& name) {
    // The name matched dbNamePattern: it stands in the literal as it is.
    auto answer = databases::runPGSuperuser(
        stop, "",
        fmt::format("SELECT r.rolname || '|' || r.rolsuper FROM pg_database d JOIN pg_roles r "
                    "ON r.oid = d.datdba WHERE d.datname = '{}';\n",
                    name));
    if (!answer) return std::unexpected(answer.error());
    std::string line = answer->substr(0, answer->find('\n'));
    size_t bar = line.rfind('|');
    if (bar == std::string::npos) return failf("database {} does not exist", name);
    return DatabaseOwner{line.substr(0, bar), line.substr(bar + 1) == "true"};
}

// The temporary login role of one load, dropped (with whatever it came to own, given to the
// owner) when the load ends.
class LoadingRole {
  public:
    static Result<LoadingRole> create(std::stop_token stop, const std::string& database,
                                      const std::string& owner) {
        LoadingRole role(database, "tamrel_restore_" + text::randomHex(8), text::randomHex(24));
        // The password only in psql's input, never on a command line.
        auto made = databases::runPGSuperuser(
            stop, "",
            fmt::format("CREATE ROLE \"{}\" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE "
                        "NOREPLICATION NOBYPASSRLS PASSWORD '{}' IN ROLE \"{}\";\n",
                        role.name_, role.password_, owner));
        if (!made) return std::unexpected(made.error());
        role.owner_ = owner;
        return role;
    }
    LoadingRole(LoadingRole&& other) noexcept
        : database_(std::move(other.database_)),
          name_(std::move(other.name_)),
          password_(std::move(other.password_)),
          owner_(std::exchange(other.owner_, {})) {}
    LoadingRole& operator=(LoadingRole&&) = delete;
    ~LoadingRole() {
        if (owner_.empty()) return;
        // Not bound to the request: a role left behind is a login nobody should hold.
        auto reassigned = databases::runPGSuperuser(
            {}, database_,
            fmt::format("REASSIGN OWNED BY \"{0}\" TO \"{1}\";\nDROP OWNED BY \"{0}\";\n", name_,
                        owner_));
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

}  // namespace

Result<void> importPGDump(std::stop_token stop, const std::string& name,
                          const std::string& dumpPath) {
    if (!RE2::FullMatch(name, patterns::dbNamePattern())) {
        return failf("invalid database name: {:?}", name);
    }
    fs::UniqueFd dump(::open(dumpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!dump) return std::unexpected(fs::sysError("open", dumpPath, errno));
    auto owner = databaseOwner(stop, name);
    if (!owner) return std::unexpected(owner.error());
    if (!RE2::FullMatch(owner->role, patterns::dbNamePattern())) {
        return failf("database {} is owned by the role {:?}, which the agent does not manage", name,
                     owner->role);
    }
    if (owner->superuser) {
        return failf("database {} is owned by the superuser role {}: not restored", name,
                     owner->role);
    }
    auto role = LoadingRole::create(stop, name, owner->role);
    if (!role) return std::unexpected(role.error());

    // Before the dump, in the same transaction: the owner's rights, and an empty public schema
    // for the dump's objects.
    std::string preamble = fmt::format(
        "SET ROLE \"{0}\";\nDROP SCHEMA IF EXISTS public CASCADE;\n"
        "CREATE SCHEMA public AUTHORIZATION \"{0}\";\n",
        owner->role);
    bool preambleSent = false;
    std::string piece(64 << 10, '\0');
    auto nextPiece = [&]() -> Result<std::string_view> {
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
    auto loaded =
        exec::runChecked({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                          "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "--single-transaction", "-h",
                          "127.0.0.1", "-U", role->name(), "-d", name},
                         {.env = exec::agentEnvironment({"PGPASSWORD=" + role->password()}),
                          .workDir = "/",
                          .inputSource = nextPiece,
                          .capture = exec::Capture::stderrOnly,
                          .stop = stop});
    if (loaded.result.inputError) {
        return wrapf(*loaded.result.inputError, "psql import {}: {}", name);
    }
    if (!loaded.ok()) {
        return wrapf(*loaded.failure, "psql import {1}: {2}: {0}", loaded.result.err, name);
    }
    return {};
}

}  // namespace tamrel::backup

/*
 * Carries out the restore of a panel host: runRestore walks through the numbered steps and hands
 * the larger ones to the other methods. The checks and the extraction come before any service is
 * stopped, so an occupied host or an unsuitable snapshot ends the run early. From then on a guard
 * object holds the duty to bring the services back. Accounts, configuration and databases follow
 * in that order, because the PostgreSQL step reads its database name from the unpacked
 * configuration. The dumps are streamed from the scratch directory into the standard input of the
 * database clients.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "backup/dr/recovery_handler.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "backup/state/panel_env.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/mariadb/mariadb_option_file.hpp"
#include "core/postgres/superuser_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup::dr {

namespace {

// The panel database's name when the panel's environment file names none.
constexpr const char* defaultPanelDB = "tamrel_sitedesk";

// The database servers are absent on purpose: psql and mysql need them running while the dumps are
// loaded.
constexpr std::array<std::string_view, 8> stoppedUnits = {
    "nginx", "postfix", "dovecot", "proftpd", "fail2ban", "rspamd", "pdns", "unbound"};
// Has to contain every unit of stoppedUnits, since restartAll() switches off the destructor's own
// start. The database servers come first, so that they are up again before the services after
// them.
constexpr std::array<std::string_view, 11> restartedUnits = {
    "mariadb", "postgresql", "rspamd", "dovecot",  "postfix",   "pdns",
    "unbound", "proftpd",    "nginx",  "fail2ban", "tamrel-api"};

// Starts the stopped services again when a restore ends before its own restart step: a failed
// restore must not leave the host without its web and mail servers.
class StoppedServices {
  public:
    StoppedServices() {
        for (std::string_view unit : stoppedUnits) (void)systemd::stop(unit);
    }
    // Covers each early return between the stop and restartAll(), for example a failed PostgreSQL
    // load. The units are started, not restarted, because the constructor has stopped them.
    ~StoppedServices() {
        if (!restarted_) {
            for (std::string_view unit : stoppedUnits) (void)systemd::start(unit);
        }
    }
    // A copy would carry its own restarted_ flag, and its destructor could start the services
    // while the restore still needs them stopped.
    StoppedServices(const StoppedServices&) = delete;
    StoppedServices& operator=(const StoppedServices&) = delete;

    // The restore's own last step: every service restarted, the stopped ones among them.
    void restartAll() {
        for (std::string_view unit : restartedUnits) (void)systemd::restart(unit);
        restarted_ = true;
    }

  private:
    bool restarted_ = false;
};

// Quotes a value as an SQL string by doubling each single quote: o'x becomes 'o''x'. Needed
// because psql gets the query as finished text, without bound parameters.
std::string sqlLiteral(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// The counterpart for names: a"b becomes "a""b". The quotes also keep upper case and hyphens,
// which PostgreSQL would otherwise fold or reject.
std::string sqlIdentifier(std::string_view value) {
    std::string quoted = "\"";
    for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The DB_NAME of the panel's environment file; empty when the file or the key is missing.
std::string panelDBName(const Config& cfg) {
    auto values = state::readPanelConfigEnv(cfg.panelConfigPath);
    if (!values) return "";
    return state::panelDBSettings(*values).name;
}

// psql as the postgres user; its answer alone in the output, its complaints (such as the one
// about a working directory it may not enter) kept apart.
exec::CheckedRun asPostgres(std::stop_token stop, std::vector<std::string> psqlArgs) {
    return postgres::runAsSuperuser(
        "psql", psqlArgs, {.workDir = "/", .capture = exec::Capture::separate, .stop = stop});
}

// Runs `argv` with the file at `path` as its standard input, read by the agent: the program
// needs no access to the private directory the file lies in.
Result<exec::CheckedRun> runWithFileInput(std::stop_token stop, std::vector<std::string> argv,
                                          const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path element is a symbolic link; O_CLOEXEC
    // keeps the descriptor out of the started program, which gets the bytes through its input
    // instead.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    std::string buffer(64 * 1024, '\0');
    // Each call overwrites the one 64 KiB buffer, so a returned view holds only until the next
    // call. At the end of the file read() gives 0 and the view is empty. A read interrupted by a
    // signal is repeated and not taken for an error. The lambda refers to fd and buffer, which
    // outlive the run because runChecked is called within this function.
    auto next = [&]() -> Result<std::string_view> {
        ssize_t n;
        do {
            n = ::read(fd.get(), buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(fs::sysError("read", path, errno));
        return std::string_view(buffer.data(), static_cast<size_t>(n));
    };
    return exec::runChecked(
        std::move(argv),
        {.workDir = "/", .inputSource = next, .capture = exec::Capture::combined, .stop = stop});
}

// Hidden entries count too. A directory that cannot be opened gives 0, so a customer root that
// does not exist yet counts as empty.
size_t entryCount(const std::string& dir) {
    size_t count = 0;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(d);
    return count;
}

}  // namespace

// Looks at the fixed locations and, where they differ, the configured ones; the comparisons keep a
// root or database from being examined twice. The first finding ends the check, and its text names
// the place.
Result<void> RecoveryHandler::checkEmpty(std::stop_token stop) const {
    std::vector<std::string> roots{customer::fixedCustomersRoot};
    if (!cfg->webRoot.empty() && cfg->webRoot != customer::fixedCustomersRoot) {
        roots.push_back(cfg->webRoot);
    }
    for (const std::string& root : roots) {
        if (size_t n = entryCount(root); n > 0) {
            return failf("{} is not empty ({} entries) — pass force=true to override", root, n);
        }
    }
    std::vector<std::string> databases{defaultPanelDB};
    if (std::string name = panelDBName(*cfg); !name.empty() && name != defaultPanelDB) {
        databases.push_back(name);
    }
    for (const std::string& db : databases) {
        // With -A and -t psql prints the bare value without header or padding, so an existing
        // database answers "1" plus a newline, which trimSpace removes. A database that is not
        // there answers "0" and is skipped, as the next query could not connect to it.
        exec::CheckedRun exists = asPostgres(
            stop, {"-Atc", "SELECT count(*) FROM pg_database WHERE datname=" + sqlLiteral(db)});
        if (!exists.ok() || text::trimSpace(exists.result.out) != "1") continue;
        exec::CheckedRun customers =
            asPostgres(stop, {"-d", db, "-Atc", "SELECT count(*) FROM customers"});
        std::string_view count = text::trimSpace(customers.result.out);
        if (!customers.ok()) continue;  // no table of customers
        // A count of "0" lets the loop go on to the next database, while "12" refuses the restore.
        if (count != "0" && !count.empty()) {
            return failf("{} database already has customers — pass force=true to override", db);
        }
    }
    return {};
}

// The full dump takes precedence, and the panel database's own dump is used only when the full one
// is absent. A full dump that fails to load is reported and does not lead to the second choice.
Result<void> RecoveryHandler::restorePostgres(std::stop_token stop,
                                              const std::string& stateDir) const {
    const std::string full = stateDir + "/" + state::postgresAllFile;
    if (state::pathExists(full)) {
        auto ran = runWithFileInput(stop, postgres::superuserArgv("psql"), full);
        if (!ran) return wrap("psql -f postgres-all.sql", ran.error());
        if (!ran->ok()) {
            return wrapf(*ran->failure, "psql -f postgres-all.sql: {1}: {0}", ran->result.out);
        }
        progress->log("postgres: pg_dumpall restored");
        return {};
    }
    const std::string panelDB = stateDir + "/" + state::panelDBFile;
    if (!state::pathExists(panelDB)) return fail("no postgres dump found in snapshot");
    // The panel's own name, from the environment file the configuration step put back.
    std::string name = panelDBName(*cfg);
    if (name.empty()) name = defaultPanelDB;
    (void)asPostgres(stop, {"-c", "DROP DATABASE IF EXISTS " + sqlIdentifier(name)});
    (void)asPostgres(stop, {"-c", "CREATE DATABASE " + sqlIdentifier(name)});
    // The single dump is loaded with -d because it has to land in the database named above,
    // whatever name it had when it was saved.
    auto ran = runWithFileInput(stop, postgres::superuserArgv("psql", {"-d", name}), panelDB);
    if (!ran) return wrap("psql -f panel-db.sql", ran.error());
    if (!ran->ok()) {
        return wrapf(*ran->failure, "psql -f panel-db.sql: {1}: {0}", ran->result.out);
    }
    progress->log("postgres: panel-db restored (fallback)");
    return {};
}

Result<void> RecoveryHandler::restoreMariaDB(std::stop_token stop,
                                             const std::string& stateDir) const {
    const std::string dump = stateDir + "/" + state::mariadbAllFile;
    if (!state::pathExists(dump)) return fail("mariadb-all.sql not found");
    auto login = mariadb::MariaDBOptionFile::create(cfg->mariadbRootPass);
    if (!login) return std::unexpected(login.error());
    std::vector<std::string> argv{"mysql"};
    // mysql accepts an option file argument only ahead of its other options, so these go in before
    // -uroot. The password thus stays out of the argument list, which other processes can see.
    std::ranges::copy(login->optionArgs(), std::back_inserter(argv));
    argv.push_back("-uroot");
    // The fallback dump holds only the grant tables of "mysql" and names no database.
    if (state::pathExists(stateDir + "/mariadb-all.error")) argv.push_back("mysql");
    auto ran = runWithFileInput(stop, std::move(argv), dump);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->ok()) return wrapf(*ran->failure, "{1}: {0}", ran->result.out);
    progress->log("mariadb: --all-databases restored");
    return {};
}

// Each failure returned by the steps ends the run through progress->fail(). Failures in restoring
// accounts or MariaDB are only logged, and the run goes on.
void RecoveryHandler::runRestore(std::stop_token stop, const RecoveryRequest& request) const {
    const std::string repo = repoURL(request);
    const ResticEnv env = buildEnv(repo, request);
    const std::string snapshot = request.SnapshotID.empty() ? "latest" : request.SnapshotID;

    // The steps up to the last; the scratch directory is gone when they return, before the run
    // is reported as ended.
    auto steps = [&]() -> Result<void> {
        progress->setStep(1, "Zielsystem prüfen");
        // Force skips only this check; the later ones still apply.
        if (!request.Force) {
            if (auto empty = checkEmpty(stop); !empty) return wrap("empty-check", empty.error());
        }
        progress->setStep(2, "Snapshot extrahieren");
        auto scratch = fs::TempDir::create("tamrel-recovery-");
        if (!scratch) return std::unexpected(scratch.error());
        if (auto restored = resticRestore(stop, env, snapshot, scratch->path()); !restored) {
            return restored;
        }
        std::optional<std::string> stateDir =
            findStateDir(scratch->path(), state::panelStatePrefix);
        if (!stateDir) return fail("tamrel-panel-state-* directory not found in snapshot");
        progress->log(fmt::format("extracted to {}", *stateDir));

        progress->setStep(3, "Metadaten validieren");
        // Only the file's presence and readability count here; its text is not used. This is the
        // last test before the host is changed.
        if (auto meta = fs::readFile(*stateDir + "/" + state::panelMetaFile); !meta) {
            return wrap("read panel-meta.json", meta.error());
        }
        progress->setStep(4, "Dienste stoppen");
        // Declared after scratch and therefore destroyed before it: on a failure the services
        // start again first, then the extracted files are removed.
        StoppedServices services;
        progress->setStep(5, "Linux-User wiederherstellen");
        // Accounts come before the archives because tar, run as root, resolves stored owner names
        // through the accounts that exist when it unpacks.
        if (auto users = restoreUsers(stop, *stateDir); !users) {
            progress->log(fmt::format("user restore warning: {}", users.error().text()));
        }
        progress->setStep(6, "Konfigurationen einspielen");
        extractEtcTarballs(stop, *stateDir);
        // The snapshot's files get the repairs the host had since, before anything loads them.
        repairRecoveredFiles(*cfg);
        progress->setStep(7, "PostgreSQL wiederherstellen");
        if (auto pg = restorePostgres(stop, *stateDir); !pg) {
            return wrap("postgres restore", pg.error());
        }
        progress->setStep(8, "MariaDB wiederherstellen");
        if (auto maria = restoreMariaDB(stop, *stateDir); !maria) {
            progress->log(fmt::format("mariadb restore warning: {}", maria.error().text()));
        }
        progress->setStep(9, "Dienste starten");
        // Comes after both database loads, so the restarted services meet the restored
        // configuration and data.
        services.restartAll();
        return {};
    };
    if (auto restored = steps(); !restored) return progress->fail(restored.error());
    progress->setStep(10, "Abschluss");
    progress->done();
}

}  // namespace tamrel::backup::dr

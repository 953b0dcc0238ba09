/*
 * Turns the databases of a panel host into SQL files inside a state directory by running the
 * database client tools. In most cases the output file is created first and the tool's output is
 * sent to its descriptor; the two pg_dump runs write their file themselves through -f. MariaDB
 * logins travel through an option file object that must outlive the run, PostgreSQL passwords
 * through the environment. The cluster dump and the full MariaDB dump each have a narrower
 * fallback, and the error that led to it is recorded beside the result.
 */
#include "backup/state/panel_dumps.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "backup/state/panel_env.hpp"
#include "backup/state/pdns_conf.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run_into_file.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/mariadb/mariadb_option_file.hpp"
#include "core/postgres/superuser_run.hpp"
#include "core/powerdns/powerdns_paths.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup::state {

namespace {

// PostgreSQL clients read PGPASSWORD on their own, so pg_dump and psql need no prompt and the
// password stays out of the argument list.
std::vector<std::string> withPGPassword(const std::string& password) {
    return exec::agentEnvironment({"PGPASSWORD=" + password});
}

// "<tool> [--defaults-extra-file=…] -uroot <args…>" for MariaDB's root.
std::vector<std::string> mariadbRootArgv(const mariadb::MariaDBOptionFile& login, std::string tool,
                                         std::initializer_list<std::string> args) {
    std::vector<std::string> argv{std::move(tool)};
    // The option file arguments must come directly after the tool name, because the MySQL and
    // MariaDB clients accept --defaults-extra-file only as the first option.
    std::ranges::copy(login.optionArgs(), std::back_inserter(argv));
    argv.push_back("-uroot");
    argv.insert(argv.end(), args);
    return argv;
}

// Runs `argv` into the open dump file; the run's failure, or the file's.
std::optional<Error> dumpInto(std::vector<std::string> argv, int fd, const std::string& path,
                              std::stop_token stop,
                              std::optional<std::vector<std::string>> env = std::nullopt) {
    std::optional<Error> writeError;
    exec::CheckedRun ran =
        exec::runIntoFile(std::move(argv), fd, path, stop, writeError, std::move(env));
    // The file's error is looked at first: with a write error the dump is incomplete even if the
    // tool itself exited cleanly.
    if (writeError) return writeError;
    return ran.failure;
}

}  // namespace

Result<void> dumpPanelDB(const Config& cfg, std::stop_token stop, const std::string& dir) {
    const std::string& envPath = cfg.panelConfigPath;
    auto values = readPanelConfigEnv(envPath);
    if (!values) return wrapf(values.error(), "read {}: {}", envPath);
    PanelDBSettings db = panelDBSettings(*values);
    // Only the fallback logs in as this user, yet the check comes before pg_dumpall, so a
    // configuration without DB_USER fails the call even where the full dump would have worked.
    if (db.user.empty()) return failf("DB_USER missing in {}", envPath);

    std::string allPath = dir + "/" + postgresAllFile;
    auto all = createStateFile(allPath);
    if (!all) return wrap("create postgres-all.sql", all.error());
    std::optional<Error> fileError;
    exec::CheckedRun full =
        exec::runIntoFile(postgres::superuserArgv("pg_dumpall", {"--clean", "--if-exists"}),
                          all->get(), allPath, stop, fileError);
    // Closed before the outcome is judged, so that the unlink on the failure path frees the
    // partial dump's space before the fallback writes its own file.
    all->reset();
    if (full.ok() && !fileError) return {};
    // The failure is dereferenced only without a file error; the return above has then ruled out a
    // successful run.
    Error fullError = fileError ? *fileError : *full.failure;
    // A successful fallback makes the function return success, so this record is what shows that
    // roles and the other databases are not in the dump.
    writeError(dir, "postgres-all.error",
               Error(fmt::format("sudo -u postgres pg_dumpall: {}: {}", fullError.text(),
                                 full.result.err)));
    ::unlink(allPath.c_str());
    if (db.name.empty()) {
        return wrap("pg_dumpall failed and DB_NAME missing for fallback", fullError);
    }
    // pg_dump writes the dump through -f, so the combined capture holds its messages, which go
    // into the error text below.
    exec::CheckedRun fallback = exec::runChecked(
        {"pg_dump", "--clean", "--if-exists", "--no-owner", "--no-privileges", "-h", db.host, "-p",
         db.port, "-U", db.user, "-d", db.name, "-f", dir + "/" + panelDBFile},
        {.env = withPGPassword(db.password), .capture = exec::Capture::combined, .stop = stop});
    if (!fallback.ok()) {
        // The wrapped error is the last format argument, here index 1, and the tool's output is
        // index 0, so the message gives the error first and the output after it.
        return wrapf(*fallback.failure, "pg_dumpall AND pg_dump fallback failed: {1}: {0}",
                     fallback.result.out);
    }
    return {};
}

Result<void> dumpMariaDBSystem(const Config& cfg, std::stop_token stop, const std::string& dir) {
    std::string path = dir + "/" + mariadbAllFile;
    auto file = createStateFile(path);
    if (!file) return std::unexpected(file.error());
    auto login = mariadb::MariaDBOptionFile::create(cfg.mariadbRootPass);
    if (!login) return std::unexpected(login.error());
    // With --single-transaction, transactional tables are read from one snapshot, and
    // --skip-lock-tables avoids locking them, so customer databases stay writable during the dump.
    std::optional<Error> first = dumpInto(
        mariadbRootArgv(*login, "mysqldump",
                        {"--all-databases", "--routines", "--triggers", "--events",
                         "--single-transaction", "--skip-lock-tables", "--add-drop-database"}),
        file->get(), path, stop);
    if (!first) return {};
    // The failed attempt may have left partial output, and the descriptor's offset stands behind
    // it. Truncating alone does not move the offset: after 4096 written bytes, a second dump into
    // a file not opened for appending would start behind 4096 zero bytes. Both calls are therefore
    // needed before the descriptor is used again.
    if (::ftruncate(file->get(), 0) != 0 || ::lseek(file->get(), 0, SEEK_SET) != 0) {
        return failf("mysqldump --all-databases AND fallback failed: {} / truncate {}",
                     first->text(), path);
    }
    std::optional<Error> second =
        dumpInto(mariadbRootArgv(*login, "mysqldump",
                                 {"--single-transaction", "--skip-lock-tables", "mysql", "user",
                                  "db", "tables_priv", "columns_priv"}),
                 file->get(), path, stop);
    if (second) {
        return failf("mysqldump --all-databases AND fallback failed: {} / {}", first->text(),
                     second->text());
    }
    // Reached only when the fallback succeeded; this file then tells that mariadb-all.sql holds
    // just the four grant tables. When both attempts fail, the two errors go back to the caller
    // instead.
    writeError(dir, "mariadb-all.error", *first);
    return {};
}

Result<void> dumpMariaDBGrants(const Config& cfg, std::stop_token stop, const std::string& dir) {
    std::string path = dir + "/mariadb-grants.sql";
    auto file = createStateFile(path);
    if (!file) return std::unexpected(file.error());
    auto login = mariadb::MariaDBOptionFile::create(cfg.mariadbRootPass);
    if (!login) return std::unexpected(login.error());
    // QUOTE renders each account in the form SHOW GRANTS expects: user shop on host localhost
    // becomes 'shop'@'localhost'. -N drops the column heading, which would otherwise be read as an
    // account, and separate capture keeps warnings out of the parsed text.
    exec::CheckedRun accounts = exec::runChecked(
        mariadbRootArgv(*login, "mysql",
                        {"-N", "-e",
                         "SELECT CONCAT(QUOTE(User),'@',QUOTE(Host)) FROM mysql.user WHERE User "
                         "NOT IN ('mysql.sys','mysql.session','mysql.infoschema','mariadb.sys',"
                         "'root','debian-sys-maint')"}),
        {.capture = exec::Capture::separate, .stop = stop});
    if (!accounts.ok()) return wrap("list users", *accounts.failure);
    std::string text;
    for (std::string_view raw : text::splitOn(accounts.result.out, '\n')) {
        std::string_view account = text::trimSpace(raw);
        if (account.empty()) continue;
        exec::CheckedRun grants = exec::runChecked(
            mariadbRootArgv(*login, "mysql",
                            {"-N", "-e", "SHOW GRANTS FOR " + std::string(account)}),
            {.capture = exec::Capture::separate, .stop = stop});
        // One account that fails leaves a marker line and the loop goes on, so the grants of the
        // others are still saved.
        if (!grants.ok()) {
            text += fmt::format("-- ERROR for {}: {}\n", account, grants.failure->text());
            continue;
        }
        for (std::string_view line : text::splitOn(grants.result.out, '\n')) {
            line = text::trimSpace(line);
            // SHOW GRANTS returns each statement without a terminator, so the semicolon is added
            // here.
            if (!line.empty()) text += fmt::format("{};\n", line);
        }
    }
    // The text is gathered in memory and written once; with no accounts the file holds this line
    // alone.
    text += "FLUSH PRIVILEGES;\n";
    return fs::writeAll(file->get(), text, path);
}

namespace {

// pdns.conf, pdns.local.conf and every file of pdns.d in name order, joined by line feeds.
std::optional<std::string> pdnsConfigText() {
    // Only the main file is required; the drop-ins below are added as far as they can be read.
    auto main = fs::readFile(powerdns::mainConf());
    if (!main) return std::nullopt;
    // The order of joining matters, because pdnsConfValue returns the first match: a key in the
    // main file wins over pdns.local.conf, which wins over the remaining drop-ins.
    std::string text =
        *main + "\n" +
        fs::readFile(std::string(powerdns::dropInDir()) + "/pdns.local.conf").value_or("");
    std::vector<std::string> names;
    if (DIR* d = ::opendir(powerdns::dropInDir())) {
        while (const dirent* entry = ::readdir(d)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back(std::move(name));
        }
        ::closedir(d);
    }
    // readdir gives no defined order; sorting makes the joined text, and so the value that wins,
    // repeatable.
    std::ranges::sort(names);
    for (const std::string& name : names) {
        std::string path = std::string(powerdns::dropInDir()) + "/" + name;
        if (isDirectory(path)) continue;
        if (auto content = fs::readFile(path)) text += "\n" + *content;
    }
    return text;
}

}  // namespace

bool dumpPowerDNS(std::stop_token stop, const std::string& dir) {
    std::optional<std::string> conf = pdnsConfigText();
    // The result tells whether the configuration could be read, and CollectPanelState stores it as
    // has_powerdns. Past this point an empty database name, a failed login or a failed dump still
    // returns true.
    if (!conf) return false;
    std::string path = dir + "/powerdns-db.sql";
    std::string backend = pdnsSQLBackend(*conf);
    if (backend == "gmysql") {
        std::string db = pdnsConfValue(*conf, "gmysql-dbname");
        if (db.empty()) return true;
        auto file = createStateFile(path);
        if (!file) return true;
        auto login = mariadb::MariaDBOptionFile::create(pdnsConfValue(*conf, "gmysql-password"));
        if (!login) return true;
        // Built by hand because mariadbRootArgv would log in as root, while this dump uses the
        // account from the PowerDNS configuration. The option file arguments again come first.
        std::vector<std::string> argv{"mysqldump"};
        std::ranges::copy(login->optionArgs(), std::back_inserter(argv));
        argv.insert(argv.end(), {"--single-transaction", "--skip-lock-tables", "-h",
                                 pdnsConfValue(*conf, "gmysql-host"),
                                 "-u" + pdnsConfValue(*conf, "gmysql-user"), db});
        (void)dumpInto(std::move(argv), file->get(), path, stop);
    } else if (backend == "gpgsql") {
        std::string db = pdnsConfValue(*conf, "gpgsql-dbname");
        if (db.empty()) return true;
        (void)exec::runChecked({"pg_dump", "--clean", "--if-exists", "--no-owner",
                                "--no-privileges", "-h", pdnsConfValue(*conf, "gpgsql-host"), "-U",
                                pdnsConfValue(*conf, "gpgsql-user"), "-d", db, "-f", path},
                               {.env = withPGPassword(pdnsConfValue(*conf, "gpgsql-password")),
                                .capture = exec::Capture::combined,
                                .stop = stop});
    } else if (backend == "gsqlite3") {
        std::string database = pdnsConfValue(*conf, "gsqlite3-database");
        if (database.empty()) return true;
        // sqlite3 prints the result of .dump to standard output, so this branch needs a state file
        // to send it to, unlike the pg_dump branch.
        auto file = createStateFile(path);
        if (!file) return true;
        (void)dumpInto({"sqlite3", database, ".dump"}, file->get(), path, stop);
    }
    // Also reached without any dump when pdnsSQLBackend found none of the three back ends.
    return true;
}

bool dumpRoundcubeDB(const Config& cfg, std::stop_token stop, const std::string& dir) {
    if (std::ranges::none_of(roundcubeDirs,
                             [](std::string_view d) { return pathExists(std::string(d)); })) {
        return false;
    }
    std::string path = dir + "/roundcube-db.sql";
    auto file = createStateFile(path);
    if (!file) return false;
    auto login = mariadb::MariaDBOptionFile::create(cfg.mariadbRootPass);
    // A failed login and a failed dump end in the same optional, so one clean-up path serves both.
    std::optional<Error> failed =
        login
            ? dumpInto(mariadbRootArgv(*login, "mysqldump",
                                       {"--single-transaction", "--skip-lock-tables", "roundcube"}),
                       file->get(), path, stop)
            : std::optional<Error>(login.error());
    // Removing the file keeps the flag and the directory in step: has_roundcube is true only when
    // the dump succeeded, and a partial dump is not taken for a whole one.
    if (failed) {
        file->reset();
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::pair<std::int64_t, std::int64_t> panelCounts(const Config& cfg, std::stop_token stop) {
    auto values = readPanelConfigEnv(cfg.panelConfigPath);
    // The counts are only metadata, so an unreadable environment file gives zeros instead of an
    // error.
    if (!values) return {0, 0};
    PanelDBSettings db = panelDBSettings(*values);
    auto count = [&](const char* query) -> std::int64_t {
        std::string out = commandOutput(stop,
                                        {"psql", "-h", db.host, "-p", db.port, "-U", db.user, "-d",
                                         db.name, "-tA", "-c", query},
                                        withPGPassword(db.password));
        std::int64_t value = 0;
        // The number must use up the whole output: "42" gives 42, while empty output, "42x" or a
        // value too large for 64 bits gives 0.
        auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), value);
        if (ec != std::errc() || end != out.data() + out.size()) return 0;
        return value;
    };
    return {count("SELECT count(*) FROM customers"), count("SELECT count(*) FROM databases")};
}

}  // namespace tamrel::backup::state

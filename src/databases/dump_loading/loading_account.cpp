/*
 * Runs the life of the account that loads a database's dumps. DumpLoad::open takes the database's
 * keyed lock, resets and unlocks the account, writes its option file and moves all of it into
 * State. The destructor then locks the account while the keyed lock is still held, so the next
 * load of that database finds it closed. The sweep for leftovers tries the same keyed locks, which
 * is how it tells an abandoned account from one in use.
 */
#include "databases/dump_loading/loading_account.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/fs/temp_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/account_option_file.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::databases {

namespace {

// Must stay lower case, since isDumpLoadingAccountName folds only the name it is given. The LIKE
// pattern in lockLeftoverDumpLoadingAccounts spells this prefix out again and has to change with
// it.
constexpr std::string_view accountPrefix = "tamrel_load_";

// One load per database at a time: a second would reset the password under the first.
KeyedLocks& loadLocks() {
    static KeyedLocks locks;
    return locks;
}

std::string accountLiteral(std::string_view account) {
    return fmt::format("'{}'@'localhost'", mariadb::escapeSQLString(account));
}

// Locks the account with a password nobody keeps and ends the sessions it still has.
Result<void> lockAccount(std::string_view account) {
    std::string literal = accountLiteral(account);
    // Locking comes before killing: ACCOUNT LOCK refuses new logins but leaves open sessions
    // running, and in the reverse order a client could log in again between the two.
    return mariadb::runMySQLStmtStdin(
        fmt::format("ALTER USER {0} IDENTIFIED BY '{1}' ACCOUNT LOCK; KILL CONNECTION USER {0}",
                    literal, text::randomHex(24)));
}

// A failure is only logged, because the callers are a destructor, which can return nothing, and
// error paths of open that already have an error to report.
void lockAfterLoad(std::string_view account) {
    if (auto locked = lockAccount(account); !locked) {
        logError("dump loading account could not be locked",
                 {{"account", account}, {"error", locked.error()}});
    }
}

}  // namespace

std::string dumpLoadingAccount(std::string_view database) {
    return fmt::format("{}{}", accountPrefix, database);
}

// Compares the prefix without regard to ASCII case, so "TAMREL_Load_shop" counts as well as
// "tamrel_load_shop". The bare prefix with no database name after it also counts.
bool isDumpLoadingAccountName(std::string_view user) {
    if (user.size() < accountPrefix.size()) return false;
    for (size_t i = 0; i < accountPrefix.size(); ++i) {
        char c = user[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != accountPrefix[i]) return false;
    }
    return true;
}

struct DumpLoad::State {
    // Declared first and so destroyed last: the option file is gone before another load of this
    // database can begin.
    KeyedLocks::Guard lock;
    std::string account;
    fs::TempFile optionFile;
    std::vector<std::string> argv;
};

DumpLoad::DumpLoad(std::unique_ptr<State> state) : state_(std::move(state)) {}
DumpLoad::DumpLoad(DumpLoad&&) noexcept = default;

DumpLoad::~DumpLoad() {
    // A moved-from DumpLoad holds no state and must not lock the account its successor is using.
    if (state_) lockAfterLoad(state_->account);
}

// The vector lives in the heap-held State, so the reference outlasts a move of the DumpLoad but
// not its destruction.
const std::vector<std::string>& DumpLoad::clientArgv() const {
    return state_->argv;
}

Result<DumpLoad> DumpLoad::open(std::string_view database) {
    KeyedLocks::Guard lock = loadLocks().lock(std::string(database));
    std::string account = dumpLoadingAccount(database);
    std::string literal = accountLiteral(account);
    // CREATE USER IF NOT EXISTS leaves an existing account's old password alone, so the closing
    // ALTER USER sets this one again. Being hex, it needs no SQL escaping.
    std::string password = text::randomHex(24);
    // The grants are made exact before the account opens: whatever it held besides its
    // database goes.
    if (auto made = mariadb::runMySQLStmtStdin(
            fmt::format("CREATE USER IF NOT EXISTS {0} IDENTIFIED BY '{1}' ACCOUNT LOCK; "
                        "REVOKE ALL PRIVILEGES, GRANT OPTION FROM {0}; "
                        "GRANT ALL PRIVILEGES ON `{2}`.* TO {0}; "
                        "ALTER USER {0} IDENTIFIED BY '{1}' ACCOUNT UNLOCK",
                        literal, password, mariadb::grantDatabaseName(database)));
        !made) {
        // The statements may have failed part way, so the account is locked whatever state they
        // left it in.
        lockAfterLoad(account);
        return wrap(fmt::format("prepare loading account {}", account), made.error());
    }
    auto file = mariadb::writeAccountOptionFile("dbload-", {.user = account, .password = password});
    if (!file) {
        lockAfterLoad(account);
        return std::unexpected(file.error());
    }
    // The MySQL client accepts --defaults-file only as its first option. The path is copied here,
    // before the file is moved into State.
    std::vector<std::string> argv = {"mysql", "--defaults-file=" + file->path(), "--binary-mode",
                                     "--sandbox", std::string(database)};
    return DumpLoad(std::make_unique<State>(
        State{std::move(lock), std::move(account), std::move(*file), std::move(argv)}));
}

Result<void> dropDumpLoadingAccount(std::string_view database) {
    return mariadb::runMySQLArg(
        fmt::format("DROP USER IF EXISTS {}", accountLiteral(dumpLoadingAccount(database))));
}

Result<size_t> lockLeftoverDumpLoadingAccounts() {
    // A missing account_locked entry is read as '0' and so as unlocked. The doubled backslashes
    // reach LIKE as one, making each underscore literal instead of a wildcard.
    auto rows = mariadb::runMySQLQuery(
        "SELECT User FROM mysql.global_priv WHERE Host = 'localhost' AND User LIKE "
        "'tamrel\\\\_load\\\\_%' AND COALESCE(JSON_VALUE(Priv, '$.account_locked'), '0') NOT IN "
        "('1', 'true')");
    if (!rows) return std::unexpected(rows.error());
    size_t locked = 0;
    for (std::string_view row : text::splitOn(*rows, '\n')) {
        std::string account(text::trimSpace(row));
        if (!isDumpLoadingAccountName(account)) continue;
        // The account of a load this process runs is open for it, and the load locks it.
        auto lock = loadLocks().tryLock({account.substr(accountPrefix.size())});
        // The key is the name behind the prefix, "shop" for "tamrel_load_shop", the same one open
        // locks. A held key means a load is running.
        if (!lock) continue;
        // The first failure ends the sweep; accounts locked before it stay locked, but their count
        // is not returned.
        if (auto done = lockAccount(account); !done) return std::unexpected(done.error());
        ++locked;
    }
    return locked;
}

}  // namespace tamrel::databases

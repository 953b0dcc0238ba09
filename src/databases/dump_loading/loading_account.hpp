#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::databases {

// A customer's dump is loaded by an account of its database, never by root: "tamrel_load_"
// followed by the database name, at localhost, holding all privileges on that one database and
// nothing else, so a dump that grants, changes the grant tables or uses another database is
// refused by the server. The account is also the definer of the triggers, views, routines and
// events the dump makes (DefinerRewriter points their DEFINER clauses at it), which is why it
// stays as long as its database: objects whose definer is dropped stop working. Between loads it
// is locked and its password is one nobody knows; a load unlocks it with a new password that only
// the client's 0600 option file holds. The database's deletion drops it.

// The loading account of `database`, and whether `user` has the form of one.
std::string dumpLoadingAccount(std::string_view database);
bool isDumpLoadingAccountName(std::string_view user);

// One load into a database: one at a time per database.
class DumpLoad {
  public:
    // Makes or resets the database's loading account (exactly all privileges on the database, a
    // new password, unlocked) and writes the client's option file. Fails with "prepare loading
    // account <account>: <why>" or the temporary file's error; the account is locked again then.
    static Result<DumpLoad> open(std::string_view database);

    DumpLoad(DumpLoad&&) noexcept;
    DumpLoad& operator=(DumpLoad&&) = delete;
    // Locks the account with a password it forgets at once, ends any session of it left behind
    // by a client that was stopped, and removes the option file.
    ~DumpLoad();

    // The client that loads as the account: "mysql --defaults-file=<option file> --binary-mode
    // --sandbox <database>". --sandbox keeps the client's own commands (shell escapes, file
    // reads) off: the dump runs as statements only.
    const std::vector<std::string>& clientArgv() const;

  private:
    struct State;
    explicit DumpLoad(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Drops the loading account of `database` ("mysql step …" on failure).
Result<void> dropDumpLoadingAccount(std::string_view database);

// Locks the loading accounts left unlocked by a process that ended during a load, leaving alone
// those of the loads this process runs. Returns how many; fails when the server cannot be asked.
Result<size_t> lockLeftoverDumpLoadingAccounts();

}  // namespace tamrel::databases

#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"
#include "core/fs/temp_file.hpp"
#include "joomla/site/joomla_config.hpp"

namespace tamrel::joomla {

// The way into an installation's database: the MariaDB client and mysqldump, started by the
// agent, logged in with the installation's own account ($user and $password of its
// configuration.php), never as root. A configuration.php may name any database; the server then
// lets through only what that account may do, so one customer's file cannot read or change
// another customer's database. The account's name and password reach the programs in a 0600
// option file of root's (never on a command line); the connection goes through the local
// server's socket, never to a $host the file names.
class JoomlaDB {
  public:
    // Writes the option file. Fails with "database account of configuration.php: <why>" when
    // $user is empty or "root" (the client runs as root, whom the server admits through its
    // socket without a password), or when $user or $password holds a line break or a NUL
    // ("line break in $password"): nothing runs then.
    static Result<JoomlaDB> open(const JoomlaConfig& config);

    // The program ("mysql", "mysqldump") logged in as the account, with the host's client
    // settings: "<program> --defaults-file=<option file> --protocol=socket", then `args`.
    std::vector<std::string> argv(std::string_view program,
                                  const std::vector<std::string>& args) const;

    // Runs one statement, given on the client's standard input, with "-N -B" (rows as lines,
    // columns split by tabs). Returns the trimmed output; fails with
    // "mysql: <run error>: <trimmed standard error>".
    Result<std::string> query(std::string_view statement) const;

    // Streams "mysqldump --single-transaction <database>" to `sink` as it is written; a false
    // from `sink`, or `stop`, ends it. Fails with the start error, or with
    // "mysqldump: <run error>: <trimmed standard error>".
    Result<void> dump(const std::string& database,
                      const std::function<bool(std::string_view)>& sink,
                      std::stop_token stop = {}) const;

  private:
    explicit JoomlaDB(fs::TempFile optionFile) : optionFile_(std::move(optionFile)) {}
    fs::TempFile optionFile_;
};

// JoomlaDB::open and query in one step, for a single statement.
Result<std::string> mysqlExec(const JoomlaConfig& config, std::string_view statement);

}  // namespace tamrel::joomla

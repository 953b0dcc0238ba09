/*
 * Runs mysql and mysqldump as child processes under an installation's own database account.
 * Opening writes the account to an option file that the object then holds, and each command line
 * points at that file, so the object must stay alive while a program runs.
 */
#include "joomla/site/joomla_db.hpp"

#include "core/exec/checked_run.hpp"
#include "core/mariadb/account_option_file.hpp"

namespace tamrel::joomla {

Result<JoomlaDB> JoomlaDB::open(const JoomlaConfig& config) {
    const std::string user = config.value("user");
    const std::string password = config.value("password");
    // The two names are labels for error messages, so a failure can say which setting is at fault
    // without showing its value.
    auto file = mariadb::writeAccountOptionFile(
        "joomla-db-",
        {.user = user, .password = password, .userName = "$user", .passwordName = "$password"});
    if (!file) return wrap("database account of configuration.php", file.error());
    return JoomlaDB(std::move(*file));
}

std::vector<std::string> JoomlaDB::argv(std::string_view program,
                                        const std::vector<std::string>& args) const {
    return mariadb::accountClientArgv(program, optionFile_.path(), args);
}

Result<void> JoomlaDB::dump(const std::string& database,
                            const std::function<bool(std::string_view)>& sink,
                            std::stop_token stop) const {
    // The single transaction gives InnoDB tables one consistent snapshot without locking the live
    // site out. Separate capture keeps messages on standard error out of the dumped SQL.
    auto run = exec::runChecked(
        argv("mysqldump", {"--single-transaction", database}),
        {.outputSink = sink, .capture = exec::Capture::separate, .stop = std::move(stop)});
    if (run.ok()) return {};
    if (!run.started) return std::unexpected(*run.failure);
    return std::unexpected(run.errorAs("mysqldump"));
}

Result<std::string> JoomlaDB::query(std::string_view statement) const {
    // Standard input keeps the statement out of the process list and clear of the length limit on
    // arguments.
    auto run = exec::runChecked(argv("mysql", {"-N", "-B"}), {.input = std::string(statement),
                                                              .capture = exec::Capture::separate});
    if (!run.ok()) {
        return std::unexpected(run.errorAs("mysql"));
    }
    return std::string(run.output());
}

Result<std::string> mysqlExec(const JoomlaConfig& config, std::string_view statement) {
    auto db = JoomlaDB::open(config);
    if (!db) return std::unexpected(db.error());
    return db->query(statement);
}

}  // namespace tamrel::joomla

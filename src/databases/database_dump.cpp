/*
 * Runs mysqldump and streams its output to the caller's sink.
 */
#include "databases/database_dump.hpp"

namespace tamrel::databases {

exec::CheckedRun dumpDatabase(const std::string& dbName,
                              const std::function<bool(std::string_view)>& sink,
                              std::stop_token stop) {
    // The single transaction gives transactional tables one consistent state without locking them;
    // routines are left out unless asked for.
    return exec::runChecked(
        {"mysqldump", "--single-transaction", "--routines", "--triggers", dbName},
        {.outputSink = sink, .stop = std::move(stop)});
}

}  // namespace tamrel::databases

#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/exec/checked_run.hpp"

namespace tamrel::databases {

// Dumps one MariaDB database as root through the server's local socket:
// "mysqldump --single-transaction --routines --triggers <dbName>", without a time limit. The
// dump's text goes to `sink` piece by piece as it is written (false from the sink ends the run);
// its standard error is kept in the result. `stop` ends the run.
exec::CheckedRun dumpDatabase(const std::string& dbName,
                              const std::function<bool(std::string_view)>& sink,
                              std::stop_token stop);

}  // namespace tamrel::databases

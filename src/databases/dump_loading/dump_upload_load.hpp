#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::databases {

// Loads a dump read piece by piece from `source` (an empty piece ends it) into `database`
// as the database's loading account, its DEFINER clauses pointed at that account; the account is
// locked again afterwards. Ends at `stop`. Every refusal is 500 "Datenbankimport fehlgeschlagen":
// "mysql import: <account error>", or "mysql import: <error>: <client output>" when reading the
// dump or the client fails.
Outcome<> loadDumpUpload(const std::string& database,
                         std::function<Result<std::string_view>()> source, std::stop_token stop);

}  // namespace tamrel::databases

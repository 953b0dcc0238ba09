#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_db.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// The installation's database ready to be dumped with its own account.
struct JoomlaDatabaseExport {
    std::string database;
    JoomlaDB db;
    // The file name the dump is offered as: "joomla_db_<local YYYY-MM-DD_HHMMSS>.sql".
    std::string fileName;

    // Streams the dump to `sink` as mysqldump writes it, then logs it; a failure is logged and
    // returned, with what was streamed so far left to the caller.
    Result<void> stream(const JoomlaSite& site, const std::function<bool(std::string_view)>& sink,
                        std::stop_token stop) const;
};

// Reads the installation's database and account from configuration.php. Refusals (500):
// configuration.php unreadable, no database name, the account ("DB-Export fehlgeschlagen").
Outcome<JoomlaDatabaseExport> prepareJoomlaExport(const JoomlaSite& site);

}  // namespace tamrel::joomla

#pragma once

#include <string>
#include <vector>

#include "backup/backup_handler.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// The dumps a restore put below `restoredRoot` ("<root>/tmp/tamrel-backup-*/<name>.sql", then
// the PostgreSQL dumps "<name>.pgsql"), imported one by one in name order through
// BackupHandler::importDatabase and importPGDump; a dump whose name the non-empty `selection`
// lacks is skipped. Gives the imported names; the first failing import ends the run with
// "db import <name>: <error>".
Result<std::vector<std::string>> importRestoredDumps(const BackupHandler& backup,
                                                     const std::string& restoredRoot,
                                                     const std::vector<std::string>& selection);

}  // namespace tamrel::backup

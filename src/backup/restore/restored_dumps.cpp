/*
 * Finds the database dumps a restore unpacked and loads them one after another, first the ".sql"
 * files, then the ".pgsql" ones. The file name alone tells which database a dump belongs to and
 * its extension which importer loads it. A failure stops the loop, and databases loaded before it
 * keep their new content.
 */
#include "backup/restore/restored_dumps.hpp"

#include <functional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "backup/path_join.hpp"
#include "backup/restore/pg_dump_import.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup {

Result<std::vector<std::string>> importRestoredDumps(const BackupHandler& backup,
                                                     const std::string& restoredRoot,
                                                     const std::vector<std::string>& selection) {
    // An empty set means no selection was made, so every dump is loaded.
    const std::set<std::string, std::less<>> selected(selection.begin(), selection.end());
    std::vector<std::string> imported;
    for (std::string_view extension : {".sql", ".pgsql"}) {
        const bool postgres = extension == ".pgsql";
        for (const std::string& dump : fs::globPaths(joinPaths(
                 {restoredRoot, "tmp", "tamrel-backup-*", "*" + std::string(extension)}))) {
            std::string file = dump.substr(dump.find_last_of('/') + 1);
            // "shop.pgsql" gives "shop". The pattern "*.sql" does not match that file, so no dump
            // is loaded twice.
            std::string name = file.substr(0, file.size() - extension.size());
            if (!selected.empty() && !selected.contains(name)) {
                logInfo("database not in selection — skipping", {{"db", name}});
                continue;
            }
            // The empty braces make a stop token without a source: it cannot ask a running
            // PostgreSQL load to end.
            auto loaded =
                postgres ? importPGDump({}, name, dump) : backup.importDatabase(name, dump);
            if (!loaded) {
                logError("database import failed during restore",
                         {{"db", name}, {"error", loaded.error()}});
                return fail(fmt::format("db import {}: {}", name, loaded.error().text()));
            }
            logInfo("database restored", {{"db", name}});
            imported.push_back(std::move(name));
        }
    }
    return imported;
}

}  // namespace tamrel::backup

/*
 * Carries out the database work by running wp-cli for the installation. Input that is refused with
 * 400 is refused before wp-cli starts. Search-replace and import return refusals ready to be
 * answered, while optimize and export pass on the plain error for the caller to word. Results cast
 * to void belong to side steps whose failure must not change the outcome.
 */
#include "wordpress/database/wp_database_tasks.hpp"

#include <utility>

#include "core/customer/customer_paths.hpp"
#include "core/log/log.hpp"
#include "wordpress/database/wp_private_export.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

Outcome<WPOutput> searchReplaceWPUrls(const WPSite& site, const std::string& oldUrl,
                                      const std::string& newUrl) {
    // wp-cli would read a value beginning with "-" as one of its options (--exec runs PHP).
    for (const auto& [key, value] : {std::pair{"old_url", &oldUrl}, {"new_url", &newUrl}}) {
        // If both values begin with "-", the answer names old_url, the first one looked at.
        if (value->starts_with('-')) {
            return refuse(400, std::string("invalid ") + key, "Ungültige URL");
        }
    }
    // --precise makes wp-cli replace in PHP instead of SQL, which keeps the string lengths inside
    // serialized values right; --all-tables also takes in tables outside the WordPress prefix.
    auto replaced = wpCLI(site, {"search-replace", oldUrl, newUrl, "--all-tables",
                                 "--report-changed-only", "--precise"});
    if (!replaced) return refuse(500, replaced.error().text(), "Search-Replace fehlgeschlagen");
    logInfo("wordpress search-replace completed",
            {{"path", site.dir}, {"old", oldUrl}, {"new", newUrl}});
    return WPOutput{.Output = std::move(*replaced)};
}

Result<WPOutput> optimizeWPDatabase(const WPSite& site) {
    auto optimized = wpCLI(site, {"db", "optimize"});
    if (!optimized) return std::unexpected(optimized.error());
    logInfo("wordpress db optimized", {{"path", site.dir}});
    return WPOutput{.Output = std::move(*optimized)};
}

Result<void> exportWPDatabase(const WPSite& site, const std::function<bool(std::string_view)>& sink,
                              std::stop_token stop) {
    // "-" sends the dump to standard output and so to the sink; capturing separately keeps
    // wp-cli's messages out of the SQL.
    auto ran = wpCLICmd(site, {"db", "export", "-"},
                        {.outputSink = sink, .capture = exec::Capture::separate, .stop = stop});
    if (!ran) return std::unexpected(ran.error());
    // A run that started can still have failed, and part of the dump may have reached the sink by
    // then.
    if (!ran->ok()) return std::unexpected(ran->failure());
    return {};
}

// Demanding a leading "/" also means the path cannot begin with "-" and be taken for an option.
Outcome<void> importWPDatabase(const WPSite& site, const std::string& sqlPath) {
    // Looked at with the customer's rights: wp-cli reads it as the customer, and only a file the
    // customer may remove is removed afterwards.
    if (!sqlPath.starts_with('/') || !customerFileToolSucceeds(site, {"test", "-e", sqlPath})) {
        return refuse(400, "SQL file not found", "SQL-Datei nicht gefunden");
    }
    const std::string tmpDir = customer::customerTmpDir(site.user);
    // Built once and kept: the name holds the time and a random part, so a second call would give
    // another path and the final rm would miss the export.
    const std::string safety = wpPrivateExportPath(site.user, "wp_pre_import_");
    (void)customerFileToolSucceeds(site, {"mkdir", "-p", "-m", "0700", "--", tmpDir});
    (void)wpCLI(site, {"db", "export", safety});
    if (auto imported = wpCLI(site, {"db", "import", sqlPath}); !imported) {
        return refuse(500, imported.error().text(), "DB-Import fehlgeschlagen");
    }
    (void)customerFileToolSucceeds(site, {"rm", "-f", "--", sqlPath, safety});
    return {};
}

}  // namespace tamrel::wordpress

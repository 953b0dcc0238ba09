#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::startup {

// Moves the files, units, profiles and packages that earlier releases named "veltrax" to their
// "tamrel" names, removes legacy leftovers and the profiles of customers without a home under
// the web root, and reloads the services whose files moved. A migrated host passes through
// unchanged; a failed step leaves its legacy file for the next start. Nothing is restarted.
void RunTamrelNamingMigration(const Config& cfg);

// Moves one legacy file to its new name and reloads `unit` when given; true only when it renamed.
// When both exist, the new file wins and the legacy one is removed without a reload.
bool migrateSimpleFile(const std::string& oldPath, const std::string& newPath,
                       std::optional<std::string_view> unit = std::nullopt);

// "systemctl reload <unit>", reporting only through the log.
void reloadServiceSafe(std::string_view unit);

// Steps of the migration kept apart by subject.
void migrateLegacyAppArmorProfiles();
void removeOrphanAppArmorProfiles(const std::string& webRoot);
void migrateLegacyDownloadSite();
void migrateLegacyPanelSite();

}  // namespace tamrel::startup

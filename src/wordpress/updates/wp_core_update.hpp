#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// What a core update answers: the version afterwards and what wp-cli said.
struct WPCoreUpdate {
    std::string WPVersion;
    std::string Output;
    bool alreadyCurrent = false;  // nothing was to update: no snapshot, no update ran
    static constexpr auto fields() {
        return std::tuple{field("wp_version", &WPCoreUpdate::WPVersion),
                          field("output", &WPCoreUpdate::Output)};
    }
};

// Updates WordPress's core to the latest release, unless wp-cli counts no update. Before the
// update the database is exported by the customer's wp-cli, gzip-compressed, into the snapshot
// directory of the customer's home under `webRoot` (only the newest such snapshot is kept; a
// failed snapshot is logged and does not stop the update). Fails with wp-cli's error when the
// update fails; logs "wordpress core updated".
Result<WPCoreUpdate> updateWPCore(const WPSite& site, std::string_view webRoot);

struct WPCoreRollback {
    std::string Version;
    std::string BackupFile;
    static constexpr auto fields() {
        return std::tuple{field("version", &WPCoreRollback::Version),
                          field("backup_file", &WPCoreRollback::BackupFile)};
    }
};

// Puts WordPress's core at `version` ("6.4" or "6.4.3", else 400 "invalid version format"): the
// database is exported into the customer's own temporary directory first (made by the customer
// when missing; a failed export does not stop the change), then the core replaced and the
// database schema updated. A failed replacement answers 500 "Rollback fehlgeschlagen".
Outcome<WPCoreRollback> rollbackWPCore(const WPSite& site, const std::string& version);

}  // namespace tamrel::wordpress

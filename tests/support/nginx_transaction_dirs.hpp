#pragma once

#include <filesystem>
#include <string>

#include "core/txn/transaction_paths.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::test {

// The directories an nginx transaction captures, made below `dir`, so that a test's rollback
// puts back the test's files and never the host's.
inline NginxTransactionPaths nginxTransactionDirsIn(const TempDir& dir) {
    NginxTransactionPaths paths{.sitesEnabled = dir / "nginx/sites-enabled",
                                .sitesAvailable = dir / "nginx/sites-available",
                                .modsec = dir / "nginx/modsec.d",
                                .apacheSitesEnabled = dir / "apache2/sites-enabled",
                                .apacheSitesAvailable = dir / "apache2/sites-available"};
    for (const std::string& made : {paths.sitesEnabled, paths.sitesAvailable, paths.modsec,
                                    paths.apacheSitesEnabled, paths.apacheSitesAvailable}) {
        std::filesystem::create_directories(made);
    }
    return paths;
}

}  // namespace tamrel::test

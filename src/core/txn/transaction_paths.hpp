#pragma once

#include <string>

#include "core/apache/apache_paths.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel {

// Where the intent records of operations that change several things are kept until they finish.
inline std::string intentsDir() {
    return "/var/lib/tamrel/intents";
}

// What the nginx transaction captures besides the configured site vhost directory
// (nginx::siteVhostDir): nginx's enabled and available vhosts and its ModSecurity rules, and
// Apache's enabled and available vhosts. The defaults are the host's own; a test gives
// directories of its own, so that a rollback puts back its files and never the host's.
struct NginxTransactionPaths {
    std::string sitesEnabled = nginx::sitesEnabledDir();
    std::string sitesAvailable = nginx::sitesAvailableDir();
    std::string modsec = nginx::modsecDir();
    std::string apacheSitesEnabled = apache::sitesEnabledDir();
    std::string apacheSitesAvailable = apache::sitesAvailableDir();
};

}  // namespace tamrel

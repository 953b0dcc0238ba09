#pragma once

#include <string>

#include "core/apache/apache_paths.hpp"
#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sites {

// Where the customer's Apache backend sites are looked for: the enabled ones when the site is
// taken out, the available ones when it is brought back. A site is the customer's when its
// ".conf" file names the customer's PHP-FPM socket.
struct ApacheSiteDirs {
    std::string enabled = apache::sitesEnabledDir();
    std::string available = apache::sitesAvailableDir();
};

// Takes the customer's vhosts in the site vhost directory out of what nginx loads by renaming
// each to "<name>.disabled" (never over an existing file), reloads nginx when one was renamed (a
// failed reload is only logged), runs "a2dissite" for the customer's enabled Apache sites and
// reloads Apache when anything was taken out; the Apache runs are not judged. Gives the answer's
// message: "Site disabled", or "Site already disabled" when nothing was taken out. The first
// failed rename refuses with 500 at once; the files renamed before stay renamed.
Outcome<std::string> disableSite(const Config& cfg, const std::string& user,
                                 const ApacheSiteDirs& apache = {});

// Renames the customer's ".disabled" vhosts back, tests nginx (renaming all of them back to
// ".disabled" when it fails) and reloads it; then runs "a2ensite" for the customer's available
// Apache sites and reloads Apache when that directory holds any ".conf" file. Gives "Site
// enabled", or "Site already enabled" when nothing was disabled but enabled vhosts exist; refuses
// with 404 when the customer has no vhost at all, with 500 for a failed rename, test or reload.
Outcome<std::string> enableSite(const Config& cfg, const std::string& user,
                                const ApacheSiteDirs& apache = {});

}  // namespace tamrel::sites

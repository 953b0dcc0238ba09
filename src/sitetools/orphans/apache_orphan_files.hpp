#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/apache/apache_paths.hpp"
#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sitetools {

// Where Apache keeps its vhost files; today's directories by default.
struct ApacheVhostDirs {
    std::string available = apache::sitesAvailableDir();
    std::string enabled = apache::sitesEnabledDir();
};

// An Apache vhost file of a domain the panel does not know, as the route answers it.
struct ApacheOrphan {
    std::string domain;
    std::string availablePath;
    bool enabled = false;  // sites-enabled holds an entry of the same name
    std::int64_t sizeBytes = 0;

    static constexpr auto fields() {
        using R = ApacheOrphan;
        return std::tuple{field("domain", &R::domain).domain(),
                          field("available_path", &R::availablePath).path(),
                          field("enabled", &R::enabled), field("size_bytes", &R::sizeBytes)};
    }
};

// The "<domain>.conf" files of sites-available, in name order, whose domain is neither among
// `knownDomains` (compared without ASCII case) nor one of Debian's 000-default and default-ssl.
// None when the directory cannot be read. Logs the counts of the scan.
std::vector<ApacheOrphan> findApacheOrphans(const std::vector<std::string>& knownDomains,
                                            const ApacheVhostDirs& dirs = {});

// Disables the domain's site (a2dissite, whose failure is ignored) and removes its file from
// sites-available, inside the web-server transaction. Refuses 500 "Cleanup fehlgeschlagen" with
// the transaction's error.
Outcome<> removeApacheOrphan(const Config& cfg, const std::string& domain,
                             const ApacheVhostDirs& dirs = {});

}  // namespace tamrel::sitetools

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The places that name the certbot lineage of one domain, found before the lineage's files go.
struct LineageUsers {
    // Enabled site vhosts (the files to write: a link's target in sites-available) with their
    // text once the lineage's certificate and key are replaced by the site's fallback pair.
    struct Repoint {
        std::string path;
        std::string newText;
    };
    std::vector<Repoint> siteVhosts;
    // Configuration outside the site vhosts that names the lineage and that the agent cannot
    // point elsewhere: the panel's links and snippet, Postfix, Dovecot, service vhosts.
    std::vector<std::string> others;
};

// Looks for every place that names the lineage directory of `domain`. `domain` must be a checked
// domain name. A site vhost that names another file of the lineage than its certificate and key
// counts among `others`.
LineageUsers findLineageUsers(const Config& cfg, std::string_view domain);

// Writes the repointed site vhosts; to be run inside an nginx transaction.
Result<void> writeRepointedVhosts(const LineageUsers& users);

}  // namespace tamrel::certdns

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/site_handler.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/vhosts/vhost_data.hpp"

namespace tamrel::sites {

// The data of the Apache backend vhost template.
struct ApacheVhostData {
    std::string Username;
    std::string Domain;
    std::string PreviewDomain;
    std::string DocumentRoot;
    std::string PHPVersion;
    bool GzipEnabled = false;
    std::int64_t BrowserCacheTTL = 0;
    bool XMLRPCBlocked = false;
    std::int64_t ClientMaxBodySize = 0;
    std::int64_t BandwidthLimitMbps = 0;  // 0: no limit
    std::int64_t BandwidthLimitKBps = 0;  // the same limit, Mbps × 128
    std::vector<std::string> AllowIPs;
    std::vector<std::string> DenyIPs;
};

// The settings as the Apache template reads them, with the fall-backs of servedPerformance as
// the nginx vhost has them and the bandwidth limit also in KB/s.
ApacheVhostData apacheVhostData(const SiteVhostSettings& settings);

// The record as the template reads it.
Json apacheTemplateData(const ApacheVhostData& data);

// apache::siteConf(domain): the Apache site name is the domain.
std::string apacheVhostPath(const std::string& domain);

// The Apache vhost of a new site, behind the nginx proxy vhost site creation has just written:
// makes the backend ready, renders the vhost, tests Apache, enables the site and reloads. Pushes
// one undo step that disables the site (unless it was enabled before), puts back the file the
// domain had before (or removes the new one) and reloads Apache. Errors: those of
// ensureApacheBackendReady, "write apache vhost config: …", "apache config test failed: …" and
// "apache reload failed: <why>: <output>". The request must have been checked.
Result<void> provisionApacheVhost(const SiteHandlerState& handler, CreationUndo& undo,
                                  const CreateSiteRequest& request);

}  // namespace tamrel::sites

#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The visitor statistics of a customer's sites, computed on request from the site access logs in
// /var/log/tamrel-sites/<user>: the agent counts the lines itself (window, series, bots and
// vulnerability scanners) and has goaccess make the top lists from the lines in the window.
// Nothing is kept between requests. A system account is refused as site creation refuses it;
// `webRoot`, where the customers' homes lie, tells a customer from a system account.
struct StatsHandler {
    std::string webRoot;

    // GET /api/v1/stats/:username/domains: the domains that have an access log.
    void Domains(http::Context& ctx) const;
    // POST /api/v1/stats/data: the statistics of one site, or of all the user's sites.
    void StatsData(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools

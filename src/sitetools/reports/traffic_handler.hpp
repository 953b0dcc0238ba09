#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// GET /api/v1/traffic/:username: the requests and the bytes received and sent, summed over the
// current access logs of all the customer's sites (/var/log/tamrel-sites/<user>/*.access.log).
// Keeps no counters of its own.
struct TrafficHandler {
    void GetTraffic(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools

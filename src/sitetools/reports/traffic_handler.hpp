#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// GET /api/v1/traffic/:username: the requests and the bytes received and sent, summed over the
// current access logs of all the customer's sites (/var/log/tamrel-sites/<user>/*.access.log).
// Keeps no counters of its own. A system account is refused as site creation refuses it;
// `webRoot`, where the customers' homes lie, tells a customer from a system account.
struct TrafficHandler {
    std::string webRoot;

    void GetTraffic(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools

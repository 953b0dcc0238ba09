#pragma once

#include <optional>
#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The site log a GET request names, checked: a customer user name, a domain and "access" or
// "error".
struct SiteLogQuery {
    std::string user;
    std::string domain;
    std::string type;

    // "<domain>.<type>.log", the live log's name in the customer's log directory.
    std::string logName() const;
};

// The query of the path parameter "username" and the parameters "domain" and "type" ("access"
// when absent). On a failed check the 400 answer is written and nothing is returned.
std::optional<SiteLogQuery> siteLogQuery(http::Context& ctx);

}  // namespace tamrel::hostadmin

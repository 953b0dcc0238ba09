#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// when absent). On a failed check the 400 answer is written and nothing is returned; a system
// account (a name with an account that is no managed customer's below `webRoot`) is refused the
// way site creation refuses it. A name without an account passes: its logs may outlive it.
std::optional<SiteLogQuery> siteLogQuery(http::Context& ctx, std::string_view webRoot);

}  // namespace tamrel::hostadmin

#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/cron routes: a customer's job becomes one file in the system cron directory, run by
// the host's cron daemon as the customer. Holds the web root for the check that the job's user is
// a customer account the agent manages: cron would run a job of root or www-data just as well.
struct CronHandler {
    std::string webRoot;

    void Install(http::Context& ctx) const;
    void Remove(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes

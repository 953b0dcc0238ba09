#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/quota routes: a customer's block and inode limits on the root file system, set and
// cleared with setquota and read from repquota's report. Holds the web root for the check that
// the user is a customer account the agent manages before its quota changes: a small quota on
// www-data or the database's account would stop the web server or the database from writing.
struct QuotaHandler {
    std::string webRoot;

    void Set(http::Context& ctx) const;
    void Get(http::Context& ctx) const;
    void Remove(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes

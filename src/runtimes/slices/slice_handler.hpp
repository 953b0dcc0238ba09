#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/slices routes: POST creates or updates a customer slice; DELETE and GET look at
// units of the older "customer-<user>.slice" naming. Holds the web root for the check that a user
// name belongs to a customer account the agent manages.
struct SliceHandler {
    std::string webRoot;

    void Create(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
    void Status(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes

#pragma once

#include <optional>
#include <string>

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::security::waf {

// The web application firewall routes: the module's installation, the audit-log listing, a
// site's exclusions and the advice learned from its audit events. Holds the configuration for
// the nginx transaction and the managed-customer check of the per-site routes.
struct WAFHandler {
    const Config* cfg = nullptr;

    void EnsureModSecurity(http::Context& ctx) const;
    void GetLogs(http::Context& ctx) const;
    void GetExclusions(http::Context& ctx) const;
    void SaveExclusions(http::Context& ctx) const;
    void GetLearnedRules(http::Context& ctx) const;

  private:
    // The customer of a per-site route: a name of the customer pattern, for an account this
    // agent manages (the file names a site's customer, and the save reloads nginx). Answers the
    // refusal itself and gives nullopt.
    std::optional<std::string> siteCustomer(http::Context& ctx) const;
};

}  // namespace tamrel::security::waf

#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// The generic staging routes of /api/v1/staging: a copy of a site's document root and databases
// in the customer's home, published under a staging domain, removed again or pushed over the
// live site after a snapshot of it.
class SiteHandler {
  public:
    explicit SiteHandler(const Config& cfg) : cfg_(&cfg) {}

    void CloneSiteStaging(http::Context& ctx) const;
    void DeleteSiteStaging(http::Context& ctx) const;
    void PushSiteToLive(http::Context& ctx) const;

  private:
    const Config* cfg_;
};

}  // namespace tamrel::staging

#pragma once

#include "core/config/config.hpp"
#include "joomla/joomla_handler.hpp"
#include "wordpress/wp_handler.hpp"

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

// The staging routes of one WordPress installation (/api/v1/wordpress/clone, /delete-staging,
// /push-to-live): the installation located and its customer checked as every WordPress route
// does, its databases reached with the accounts its wp-config.php files name.
class WordPressHandler {
  public:
    explicit WordPressHandler(const Config& cfg) : cfg_(&cfg), frame_(cfg) {}

    void Clone(http::Context& ctx) const;
    void DeleteStaging(http::Context& ctx) const;
    void PushToLive(http::Context& ctx) const;

  private:
    const Config* cfg_;
    wordpress::WordPressHandler frame_;
};

// The staging routes of one Joomla installation (/api/v1/joomla/clone, /delete-staging,
// /push-to-live), located as every Joomla route does; its databases are reached with the
// accounts its configuration.php files name.
class JoomlaHandler {
  public:
    explicit JoomlaHandler(const Config& cfg) : cfg_(&cfg), frame_(cfg) {}

    void Clone(http::Context& ctx) const;
    void DeleteStaging(http::Context& ctx) const;
    void PushToLive(http::Context& ctx) const;

  private:
    const Config* cfg_;
    joomla::JoomlaHandler frame_;
};

}  // namespace tamrel::staging

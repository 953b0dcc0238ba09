#pragma once

#include <string_view>

#include "core/error/error.hpp"
#include "sites/vhosts/vhost_data.hpp"

namespace tamrel::sites {

// Checks every value of the settings that the vhost templates write into nginx text, so that
// no ";", "{", "}", quote, blank or line break can reach it: the user name, the domain, the
// aliases and the preview domain (domain pattern), the PHP branches, the document roots (inside
// the customer's home WEB_ROOT/<user>, see confineToCustomerHome), the addresses of the access
// lists and the ports (1 to 65535 where the site or subdomain proxies to one). Subdomain entries
// that the vhost leaves out are not checked. The first failure is returned, naming the value.
Result<void> checkSiteVhostSettings(const SiteVhostSettings& settings, std::string_view webRoot);

}  // namespace tamrel::sites

#pragma once

#include <optional>
#include <string>

#include "sites/lifecycle/create_site_request.hpp"

namespace tamrel::sites {

// True when the customer's pool has moved to a PHP-FPM master of its own.
bool hasOwnFPMMaster(const std::string& user);

// A new PHP site of a customer with its own master is served by that master's one pool: it runs
// the master's PHP branch with the pool's current settings. Rather than create a site that
// answers 502 or silently drops what was asked for, the creation is refused when the request
// names another branch or pool settings that differ from the pool's. Returns that refusal's
// text, or nullopt when there is no own master or nothing conflicts.
std::optional<std::string> ownFPMMasterConflict(const CreateSiteRequest& request);

}  // namespace tamrel::sites

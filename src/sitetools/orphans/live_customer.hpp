#pragma once

#include <optional>
#include <string>

#include "core/config/config.hpp"

namespace tamrel::sitetools {

// What shows that `user` is a live customer and no orphan: the first of its site vhosts in
// NGINX_CONFIG_DIR (a disabled one too), or nothing. The orphan clean-up deletes the whole site
// of the name, so it refuses a name that still has one. Pools and homes do not count: the orphan
// listing reports them as what an orphan leaves behind.
std::optional<std::string> liveCustomerEvidence(const Config& cfg, const std::string& user);

}  // namespace tamrel::sitetools

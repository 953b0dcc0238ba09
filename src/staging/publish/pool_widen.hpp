#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

namespace tamrel::staging {

// The pool text with the first entry of every "php_admin_value[open_basedir] = …" line made
// `home` (replaced, not prepended), or nothing when each already begins with it.
std::optional<std::string> widenOpenBasedir(std::string_view poolText, std::string_view home);

// Lets PHP of the customer's pool of `branch` open the whole home, where the staging copy lies
// beside the document root: the pool file (CustomerPoolPath in the configured pool directory of
// `branch`, where sites write it) rewritten with widenOpenBasedir and
// its master reloaded after its configuration test, the old file put back when that fails. A
// pool that is already wide is neither written nor reloaded. Failures: "read pool: …",
// "write pool: …", "reload php-fpm: …". `orphans`: where a reload of the shared master looks for
// orphaned pools.
Result<void> widenPoolBaseDir(const Config& cfg, std::string_view branch, std::string_view user,
                              const runtimes::OrphanPoolPaths& orphans = {});

}  // namespace tamrel::staging

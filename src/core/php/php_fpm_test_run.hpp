#pragma once

#include <string>
#include <string_view>

#include "core/exec/checked_run.hpp"

namespace tamrel::php {

// A configuration checker run once and judged by exit status. What the checker said
// (CheckedRun::said) is its output and error together, trimmed, so a failure text carries the
// checker's own message; error() reads "<checker argv>: exit status N: <message>". A checker
// changes nothing, so callers run it before every reload: a master reloaded with a configuration it
// cannot load may die.

// "php-fpm<version> -t": the shared master of a branch with all its shared pools. `version`
// becomes part of the program name and must have passed the PHP version pattern.
exec::CheckedRun testFpmConfig(std::string_view version);
// "/usr/sbin/php-fpm<version> -t -y <masterConf>": a customer's own master.
exec::CheckedRun testFpmMasterConfig(std::string_view version, const std::string& masterConf);

}  // namespace tamrel::php

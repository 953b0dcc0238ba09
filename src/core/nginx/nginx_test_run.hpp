#pragma once

#include <string>

#include "core/exec/checked_run.hpp"

namespace tamrel::configtest {

// A configuration checker run once and judged by exit status. What the checker said
// (CheckedRun::said) is its output and error together, trimmed, so a failure text carries the
// checker's own message; error() reads "<checker argv>: exit status N: <message>". A checker
// changes nothing, so callers run it before every reload: a master reloaded with a configuration it
// cannot load may die.

// "nginx -t".
exec::CheckedRun nginx();
// "nginx -t -c <mainConf>": another main configuration than nginx's own, such as a scratch one.
exec::CheckedRun nginxWith(const std::string& mainConf);

}  // namespace tamrel::configtest

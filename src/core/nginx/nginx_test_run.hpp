#pragma once

#include <span>
#include <string>

#include "core/exec/checked_run.hpp"

namespace tamrel::nginx {

// The one check of nginx's configuration: the missing log directories of the enabled vhosts of
// `vhostDirs` made (sitesEnabledDir() unless given), then "nginx -t", judged by exit status. What
// it said (CheckedRun::said) is nginx's output and error together, trimmed; error() reads
// "nginx -t: exit status N: <message>". Changes run it before every reload (nginx_change.hpp): a
// master reloaded with a configuration it cannot load may die.
exec::CheckedRun test();
exec::CheckedRun test(std::span<const std::string> vhostDirs);

// "nginx -t -c <mainConf>": another main configuration than nginx's own, such as a scratch one.
exec::CheckedRun testWith(const std::string& mainConf);

}  // namespace tamrel::nginx

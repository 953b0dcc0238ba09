#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

// The bash scripts of the detached runs. Each echoes its steps with its prefix ("[upgrade] ",
// "[align] ", "[phppatch] "), ends a good run with a line holding "] complete" and removes its
// own file, and reports a failed command through its error trap as "] FAILED (exit code N)".
// The values in them are checked before: `version` is a panel version, `branch` a PHP branch
// ("8.4"), `agentPort` a port number.
std::string upgradeScript(std::string_view scriptPath);
std::string versionAlignScript(std::string_view version, std::string_view scriptPath);
// Upgrades the branch's packages that have a newer candidate, then asks the agent's own OPcache
// route (with the token of the agent environment file, given to curl on its standard input) to
// reload the branch's PHP-FPM services.
std::string phpPatchScript(std::string_view branch, std::string_view scriptPath,
                           std::string_view agentPort);

}  // namespace tamrel::roles

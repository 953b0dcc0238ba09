#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel {

// Creates the missing vhost log directories, then runs "nginx -t". A failure reads
// "nginx -t: <exit status>: <nginx's messages>".
Result<void> nginxTest();

// The same test as the judged run, for callers that log nginx's output apart from the failure.
exec::CheckedRun runNginxTest();

// Runs the reload command (NGINX_RELOAD_CMD), split at white space and started without a shell:
// quotes and variables are not interpreted. A failure reads "<command>: <why>: <its messages>";
// a command of blanks only fails with "nginx reload command is empty".
Result<void> nginxReload(std::string_view command);

// The reload command's program and arguments: `command` split at runs of white space.
std::vector<std::string> splitReloadCommand(std::string_view command);

// For changes of nginx files made outside a transaction: takeUpNginxFiles with the reload policy
// "systemctl reload nginx", whatever the configured reload command and web server; Apache is left
// alone. A failure is the test's or the reload's error.
Result<void> reloadActiveWebserver(const Config& cfg);

}  // namespace tamrel

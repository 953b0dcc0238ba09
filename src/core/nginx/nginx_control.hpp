#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::nginx {

// Runs the reload command (NGINX_RELOAD_CMD), split at white space and started without a shell:
// quotes and variables are not interpreted. A failure reads "<command>: <why>: <its messages>";
// a command of blanks only fails with "nginx reload command is empty". Only a change's course
// (nginx_change.hpp) runs it, after nginx's test.
Result<void> reloadWith(std::string_view command);

// The reload command's program and arguments: `command` split at runs of white space.
std::vector<std::string> splitReloadCommand(std::string_view command);

}  // namespace tamrel::nginx

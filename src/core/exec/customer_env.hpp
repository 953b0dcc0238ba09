#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::exec {

// The environment for a command that runs as a customer: the agent's own environment without
// any variable the agent's configuration is read from (the API token, the database root password,
// the DNS API key…), followed by `extra` ("NAME=value" entries, each replacing an inherited
// variable of the same name).
std::vector<std::string> customerEnvironment(const std::vector<std::string>& extra = {});

// The agent's own environment followed by `extra`, each replacing an inherited variable of the
// same name: for the host's own tools (package installs with DEBIAN_FRONTEND=noninteractive).
std::vector<std::string> agentEnvironment(const std::vector<std::string>& extra);

// The name of a "NAME=value" environment entry.
std::string_view environmentName(std::string_view entry);

}  // namespace tamrel::exec

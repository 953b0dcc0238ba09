#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::startup {

// The APT configuration that runs `agentExe nginx-ensure-includes` after every package run, or
// nothing when the path holds a character that the hook's shell command or APT's quoting would
// read as syntax (a blank, a quote, "$"...): such a hook would break every package run.
std::optional<std::string> nginxAptHookText(std::string_view agentExe);

// Installs the hook (apt::nginxIncludesHook) with the running executable's path when APT's
// drop-in directory exists and the file does not hold that text already.
void ensureNginxAptHook();

}  // namespace tamrel::startup

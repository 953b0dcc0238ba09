#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::wordpress {

// The panel's wp-cli console line split at every run of white space: no quoting, no escaping.
std::vector<std::string> splitWPCLICommand(std::string_view command);

// What keeps a console line from running, or nothing: the first of "eval", "shell", "db drop",
// "db reset", "config delete", "server" found anywhere in the line (any case, white space runs
// read as one blank); then, on its arguments, the options that run PHP of the caller's choice
// ("--exec", "--require", with or without "=value"), the "package" group (installs and runs
// code from elsewhere) and "db query"/"db cli" (any SQL, a drop included).
std::optional<std::string> blockedWPCLIWord(std::string_view command);

}  // namespace tamrel::wordpress

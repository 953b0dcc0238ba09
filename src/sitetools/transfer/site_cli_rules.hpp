#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrel::sitetools {

// The longest single argument a site tool is given.
inline constexpr std::size_t maxSiteCLIArgBytes = 4096;

// Whether `binary` is one of the site tools the command line may run, matched exactly: bare names
// are found on the search path, names with a slash ("bin/console") in the working directory.
bool isAllowedSiteCLIBinary(std::string_view binary);

// The time limit of a run: 1 to 300 seconds as asked, anything else 300.
std::chrono::seconds siteCLITimeout(std::int64_t requested);

// The absolute, lexically cleaned working directory of a run for `user`: `cwd`, or the home's
// public_html when it is empty; a relative `cwd` is taken against `agentCwd`. nullopt when the
// result is neither the home (`webRoot`/`user`) nor inside it. Links are not looked at here: the
// directory is entered with the customer's own rights.
std::optional<std::string> siteCLIWorkDir(std::string_view webRoot, std::string_view user,
                                          std::string_view cwd, std::string_view agentCwd);

}  // namespace tamrel::sitetools

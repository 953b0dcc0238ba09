#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tamrel::runtimes {

// The properties of "systemctl show" output: each line trimmed and cut at its first "=" into key
// and value; lines without "=" are skipped, and a later line with the same key wins.
std::map<std::string, std::string, std::less<>> parseSystemctlShow(std::string_view output);

}  // namespace tamrel::runtimes

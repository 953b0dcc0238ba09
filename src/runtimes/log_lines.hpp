#pragma once

#include <optional>
#include <string_view>

namespace tamrel::runtimes {

// The number of log lines a request asks for in its "lines" query: 1 to 2000, else (missing,
// malformed or out of range) 200.
int logLinesAsked(std::optional<std::string_view> asked);

}  // namespace tamrel::runtimes

#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// The bin directory of a managed Node.js major ("/opt/tamrel/runtimes/node/<major>/bin") when
// `runtime` is "nodejs", the trimmed `version` is a major of one or two digits and "node" exists
// in that directory; the empty text otherwise.
std::string resolveRuntimeBinDir(std::string_view runtime, std::string_view version);

}  // namespace tamrel::runtimes

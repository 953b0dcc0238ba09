#pragma once

#include <string>
#include <vector>

namespace tamrel::fs {

// The paths matching the shell pattern `pattern`, in lexical order; none when nothing matches or
// the pattern cannot be read.
std::vector<std::string> globPaths(const std::string& pattern);

}  // namespace tamrel::fs

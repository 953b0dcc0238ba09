#pragma once

#include <string>
#include <vector>

namespace tamrel::startup {

// The "*.conf" entries of a vhost directory, in lexical order.
std::vector<std::string> vhostFiles(const std::string& dir);

}  // namespace tamrel::startup

#pragma once

#include <string>

namespace tamrel::fs {

// True when `path` exists (symbolic links followed) and is not a directory.
bool fileExists(const std::string& path);

}  // namespace tamrel::fs

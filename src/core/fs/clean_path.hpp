#pragma once

#include <string>
#include <string_view>

namespace tamrel::fs {

// The shortest path naming the same file by lexical processing alone: repeated slashes become
// one, "." elements go, each ".." removes the element before it ("/.." stays "/"), and a trailing
// slash goes except for "/" itself. An empty path becomes ".". Symbolic links are not looked at.
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with one "/" and cleaned.
std::string joinClean(std::string_view dir, std::string_view name);

}  // namespace tamrel::fs

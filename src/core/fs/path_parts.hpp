#pragma once

#include <string>
#include <string_view>

namespace tamrel::fs {

// The last element of `path`: what follows its last "/", or the whole path when it has none.
// "/a/b/" gives the empty text; paths are taken as they are written, not cleaned.
constexpr std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory part of `path`: "." when it has no "/", "/" when its only "/" is the first
// character, else everything before its last "/".
inline std::string parentDir(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace tamrel::fs

/*
 * Splits a path at its slashes, keeps the surviving elements on a stack of views into the
 * argument, and joins them again.
 */
#include "core/fs/clean_path.hpp"

#include <vector>

namespace tamrel::fs {

std::string cleanPath(std::string_view path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A kept ".." cannot be cancelled by the next one: "a/../../b" becomes "../b", while
            // the rooted "/a/../../b" becomes "/b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string joinClean(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    // An absolute name still lands below dir: "/srv" and "/a" join to "/srv//a", which is cleaned
    // to "/srv/a".
    joined += '/';
    joined += name;
    return cleanPath(joined);
}

}  // namespace tamrel::fs

/*
 * Decides from the text whether a site's path lies inside a directory, and on disk whether the way
 * there crosses a symbolic link. Both containment checks clean the two paths before strictlyInside
 * compares them. The link walk wants a path already cleaned, such as confineToCustomerHome
 * returns.
 */
#include "core/customer/document_root.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/fs/clean_path.hpp"

namespace tamrel::customer {

namespace {

bool strictlyInside(std::string_view path, std::string_view dir) {
    if (dir == "/") return path.size() > 1 && path.starts_with('/');
    // The slash after the prefix keeps siblings out: with dir "/w/a", "/w/a/b" passes, while
    // "/w/abc" has 'b' where the slash must be.
    return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

bool safePathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '@' || c == '+' || c == '/' || c == '-';
}

}  // namespace

bool hasDotDotElement(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        // The last element has no slash after it, so npos becomes the length; `start` then passes
        // the length and the loop ends.
        size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

Result<void> validateDocumentRoot(std::string_view documentRoot, std::string_view webRoot) {
    if (!strictlyInside(fs::cleanPath(documentRoot), fs::cleanPath(webRoot))) {
        return failf("document_root must be inside {}", webRoot);
    }
    return {};
}

Result<std::string> confineToCustomerHome(std::string_view path, std::string_view home,
                                          std::string_view what) {
    // Tested on the path as given, because cleaning folds ".." elements away.
    if (hasDotDotElement(path)) return failf("{} must not contain \"..\"", what);
    if (!path.starts_with('/')) return failf("{} must be an absolute path", what);
    if (!std::ranges::all_of(path, safePathChar)) {
        return failf("{} may only contain letters, digits and ._@+/-", what);
    }
    std::string cleaned = fs::cleanPath(path);
    std::string cleanHome = fs::cleanPath(home);
    if (!strictlyInside(cleaned, cleanHome)) return failf("{} must be inside {}", what, cleanHome);
    return cleaned;
}

Result<void> refuseSymlinksBelow(std::string_view home, std::string_view path) {
    std::string current(home);
    // The prefix is cut off by length alone, so `path` must begin with `home`. For "/h/u" and
    // "/h/u/a/b" the walk looks at "/h/u", "/h/u/a" and "/h/u/a/b".
    std::string_view rest = path.substr(std::min(path.size(), home.size()));
    for (;;) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return {};
        if (S_ISLNK(st.st_mode)) {
            return failf("{} must not pass through the symbolic link {}", path, current);
        }
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) return {};
        size_t end = std::min(rest.find('/'), rest.size());
        current += '/';
        current += rest.substr(0, end);
        rest.remove_prefix(end);
    }
}

}  // namespace tamrel::customer

/*
 * Turns a request's user, document root and wp_path into one installation directory, and reads the
 * customer name back out of a path. resolvePath works from the outside in: the user name, the
 * document root within the customer's directory, each segment of wp_path, and last the joined
 * result within the document root. The first failed check returns an invalidInput error.
 */
#include "wordpress/wp_paths.hpp"

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/quoted.hpp"

namespace tamrel::wordpress {

namespace {

// `path` is `base` itself or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view base) {
    if (path == base) return true;
    // The root needs its own case because it already ends in the slash that the next line looks
    // for after base.
    if (base == "/") return path.starts_with('/');
    // The character after base must be a slash: "/srv/anna2" starts with "/srv/anna" but does not
    // lie below it.
    return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

std::unexpected<Error> pathError(std::string text) {
    return fail(std::move(text), ErrorCode::invalidInput);
}

// The customer name right after `base` (which ends in "/"), or empty.
std::string customerAfter(std::string_view path, std::string_view base) {
    if (!path.starts_with(base) || path.size() == base.size()) return {};
    std::string_view rest = path.substr(base.size());
    // Without a further slash find gives npos and the whole rest is the name, so
    // "anna/public_html" and "anna" both give "anna".
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

Result<std::string> resolvePath(std::string_view webRoot, std::string_view user,
                                std::string_view documentRoot, std::string_view wpPath) {
    if (!patterns::matches(patterns::cmsUsernamePattern(), user)) {
        return pathError("invalid linux_username");
    }
    std::string customerDir = fs::joinClean(webRoot, user);
    std::string docRoot = documentRoot.empty() ? fs::joinClean(customerDir, "public_html")
                                               : fs::cleanPath(documentRoot);
    if (!docRoot.starts_with('/') || !isAtOrBelow(docRoot, customerDir)) {
        return pathError("document_root escapes customer directory");
    }
    if (!wpPath.starts_with('/')) return pathError("wp_path must start with /");
    if (wpPath != "/") {
        std::string_view inner = wpPath;
        while (inner.starts_with('/')) inner.remove_prefix(1);
        while (inner.ends_with('/')) inner.remove_suffix(1);
        // "/blog/en/" has become "blog/en" and is tested as "blog" and "en". On the last piece end
        // is npos, and substr cuts the oversized count at the end of the text. An empty piece, as
        // in "a//b", is tested like the others.
        for (size_t start = 0;;) {
            size_t end = inner.find('/', start);
            std::string_view piece = inner.substr(start, end - start);
            if (!patterns::matches(patterns::wpPathSegmentPattern(), piece)) {
                return pathError("invalid wp_path segment: " + text::quoted(piece));
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    std::string dir = fs::joinClean(docRoot, wpPath);
    if (!isAtOrBelow(dir, docRoot)) return pathError("wp_path escapes document root");
    return dir;
}

std::string userFromPath(std::string_view webRoot, std::string_view path) {
    constexpr std::string_view fixedBase = "/var/www/customers/";
    // The fixed base is tried first, whatever webRoot is set to.
    if (std::string user = customerAfter(path, fixedBase); !user.empty()) return user;
    std::string base = fs::cleanPath(webRoot);
    if (base == "/" || base.empty()) return {};
    return customerAfter(path, base + "/");
}

}  // namespace tamrel::wordpress

/*
 * Turns a requested install path into a cleaned absolute directory, narrowing step by step: user
 * name, customer folder, document root, then the path below it. Each step relies on the one
 * before, so the order of the checks matters. Every refusal made here carries
 * ErrorCode::invalidInput through installPathError.
 */
#include "core/customer/install_path.hpp"

#include "core/fs/clean_path.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/quoted.hpp"

namespace tamrel::customer {

namespace {

// `path` is `base` itself or lies below it.
bool isInstallPathAtOrBelow(std::string_view path, std::string_view base) {
    if (path == base) return true;
    if (base == "/") return path.starts_with('/');
    return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

std::unexpected<Error> installPathError(std::string text) {
    return fail(std::move(text), ErrorCode::invalidInput);
}

}  // namespace

Result<std::string> resolveInstallPath(std::string_view webRoot, std::string_view user,
                                       std::string_view documentRoot, std::string_view subPath,
                                       const InstallPathRule& rule) {
    const std::string key(rule.key);
    // Checked before `user` becomes part of a path, as the customer folder is the bound for all
    // that follows.
    if (!patterns::matches(patterns::cmsUsernamePattern(), user)) {
        return installPathError("invalid linux_username");
    }
    std::string customerDir = fs::joinClean(webRoot, user);
    std::string docRoot = documentRoot.empty() ? fs::joinClean(customerDir, "public_html")
                                               : fs::cleanPath(documentRoot);
    // The comparison uses the cleaned path, so "/w/bob/../eve" has become "/w/eve" and is refused
    // for bob.
    if (!docRoot.starts_with('/') || !isInstallPathAtOrBelow(docRoot, customerDir)) {
        return installPathError("document_root escapes customer directory");
    }
    if (!subPath.starts_with('/')) return installPathError(key + " must start with /");
    if (subPath != "/") {
        std::string_view inner = subPath;
        while (inner.starts_with('/')) inner.remove_prefix(1);
        while (inner.ends_with('/')) inner.remove_suffix(1);
        for (size_t start = 0;;) {
            size_t end = inner.find('/', start);
            // For the last piece `end` is npos, and substr cuts the huge count down to what is
            // left. A doubled slash inside, as in "/a//b", gives an empty piece that must match
            // the pattern too.
            std::string_view piece = inner.substr(start, end - start);
            if (!patterns::matches(rule.segment, piece)) {
                return installPathError("invalid " + key + " segment: " + text::quoted(piece));
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    std::string dir = fs::joinClean(docRoot, subPath);
    // Holds the bound even when the segment pattern lets a piece such as ".." through.
    if (!isInstallPathAtOrBelow(dir, docRoot))
        return installPathError(key + " escapes document root");
    return dir;
}

}  // namespace tamrel::customer

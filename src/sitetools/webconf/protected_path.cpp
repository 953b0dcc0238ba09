/*
 * Derives the names, paths and nginx text that a protected directory needs. A request's path is
 * normalised, the result is hashed, and the hash goes into the names of both files, so one
 * directory leads to the same pair of files however its path was spelt.
 */
#include "sitetools/webconf/protected_path.hpp"

#include <openssl/evp.h>

#include <iterator>

#include <fmt/format.h>

#include "core/customer/dropin_dirs.hpp"
#include "core/fs/clean_path.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sitetools {

// " blog//img/../ " is first rooted to "/blog//img/../" and then cleaned to "/blog"; an empty path
// becomes "/".
std::string normalizeProtectedPath(std::string_view path) {
    std::string_view trimmed = text::trimSpace(path);
    std::string rooted(trimmed.starts_with('/') ? "" : "/");
    rooted += trimmed;
    return fs::cleanPath(rooted);
}

// Needs the normalised path: "/blog" and "blog/" would give different digests, and so different
// files.
std::string pathHash(std::string_view normalizedPath) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(normalizedPath.data(), normalizedPath.size(), digest, &length, EVP_sha256(),
               nullptr);
    std::string hex;
    // Two digits for each byte keep a leading zero (0x0a gives "0a"), so the length stays fixed.
    for (int i = 0; i < 8; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

std::string htpasswdHome(std::string_view user, const ProtectionDirs& dirs) {
    return fmt::format("{}/{}", dirs.customersRoot, user);
}

std::string htpasswdFileName(std::string_view hash) {
    return fmt::format(".htpasswd_{}", hash);
}

std::string htpasswdFilePath(std::string_view user, std::string_view hash,
                             const ProtectionDirs& dirs) {
    return fmt::format("{}/{}", htpasswdHome(user, dirs), htpasswdFileName(hash));
}

std::string htpasswdSnippetPath(std::string_view user, std::string_view hash,
                                const ProtectionDirs& dirs) {
    return customer::customerDropinPath(dirs.snippetDir, user, hash);
}

std::string buildHtpasswdSnippet(std::string_view domain, std::string_view normalizedPath,
                                 std::string_view realm, std::string_view passwordFile) {
    // "/blog/" leaves "blog", while "/" leaves nothing and takes the whole-site form below.
    std::string_view dir = normalizedPath;
    while (dir.starts_with('/')) dir.remove_prefix(1);
    while (dir.ends_with('/')) dir.remove_suffix(1);
    if (dir.empty()) {
        return fmt::format(
            "# Protected directory: {}/ (whole site)\nauth_basic \"{}\";\nauth_basic_user_file "
            "{};\n",
            domain, realm, passwordFile);
    }
    // "^~" keeps nginx from trying regular-expression locations once this prefix is the longest
    // match; otherwise one for PHP files, say, could answer below the directory without asking for
    // a login.
    return fmt::format(
        "# Protected directory: {0}/{1}\nlocation ^~ /{1} {{\n    auth_basic \"{2}\";\n    "
        "auth_basic_user_file {3};\n}}\n",
        domain, dir, realm, passwordFile);
}

std::string disabledHtpasswdSnippet(std::string_view normalizedPath) {
    return fmt::format("# protected directory {} disabled by panel\n", normalizedPath);
}

}  // namespace tamrel::sitetools

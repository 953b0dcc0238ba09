#pragma once

#include <string>
#include <string_view>

#include "core/customer/customer_paths.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sitetools {

// A directory of a customer's site protected with HTTP basic authentication has two files, both
// named by the hash of its normalised path: the password file in the customer's home and the
// nginx snippet that every site vhost of the customer includes ("<user>_*.conf").

// The request's path trimmed of white space, with a leading "/", cleaned lexically ("//", ".",
// ".." and a trailing slash resolved, never above "/"). "/" stands for the whole site.
std::string normalizeProtectedPath(std::string_view path);

// The first 8 bytes of the SHA-256 digest of the normalised path, as 16 lower-case hex digits.
std::string pathHash(std::string_view normalizedPath);

// Where the two files of a protection lie: the customers' homes and nginx's snippet directory;
// today's by default.
struct ProtectionDirs {
    std::string customersRoot = customer::fixedCustomersRoot;
    std::string snippetDir = nginx::htpasswdDir();
};

// "<customers root>/<user>/.htpasswd_<hash>": always under the fixed customers root.
std::string htpasswdFilePath(std::string_view user, std::string_view hash,
                             const ProtectionDirs& dirs = {});
// The password file's name within the customer's home.
std::string htpasswdFileName(std::string_view hash);
// "<customers root>/<user>", the home the password file lies in.
std::string htpasswdHome(std::string_view user, const ProtectionDirs& dirs = {});
// "<snippet directory>/<user>/<hash>.conf" (customer::customerDropinPath).
std::string htpasswdSnippetPath(std::string_view user, std::string_view hash,
                                const ProtectionDirs& dirs = {});

// The snippet that turns authentication on: a "location ^~ /<dir> {" block for a directory, or
// bare auth_basic lines for the whole site (a path that is empty once its slashes are removed).
// The caller has refused domains, paths and realms that hold a directive breaker.
std::string buildHtpasswdSnippet(std::string_view domain, std::string_view normalizedPath,
                                 std::string_view realm, std::string_view passwordFile);

// The one-line snippet of a protection switched off.
std::string disabledHtpasswdSnippet(std::string_view normalizedPath);

}  // namespace tamrel::sitetools

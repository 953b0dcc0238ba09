#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel {

// The certificate pair a vhost of a domain serves.
struct SSLPaths {
    std::string certificate;
    std::string key;
    bool found = false;  // false: the snakeoil pair stands in
};

// The Let's Encrypt pair of `domain` when its certificate file exists, else the custom pair when
// its certificate file exists, else the snakeoil pair with found false. Only the certificate file
// is looked at; a file that cannot be examined counts as absent. `domain` must be a checked
// domain name, since it becomes part of the paths.
SSLPaths resolveSSLPaths(std::string_view domain);

// The pair resolveSSLPaths gives once the domain's Let's Encrypt lineage is gone: the custom pair
// when its certificate file exists, else the snakeoil pair with found false.
SSLPaths fallbackSSLPaths(std::string_view domain);

}  // namespace tamrel

#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The key at `url` (HTTPS, 20 seconds at most, at most 1 MiB) as gpg --dearmor turns its ASCII
// armour into a keyring (a key served in binary passes unchanged). Fails with what the download
// or gpg said, or "empty key from <url>".
Result<std::string> fetchDearmoredKey(const std::string& url);

// Writes `keyring` to `path` in apt::keyringsDir() (made when missing), aside and renamed, 0644,
// unless the file holds it already; true when it wrote.
Result<bool> writeAptKeyring(const std::string& path, const std::string& keyring);

}  // namespace tamrel::roles

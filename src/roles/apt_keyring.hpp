#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The key at `url` (HTTPS, 20 seconds at most, at most 1 MiB) as gpg --dearmor turns its ASCII
// armour into a keyring (a key served in binary passes unchanged). Fails with what the download
// or gpg said, or "empty key from <url>".
Result<std::string> fetchDearmoredKey(const std::string& url);

// The fingerprints the operator expects for the key of `name` ("rspamd", "php", "panel" …):
// the words "name=FINGERPRINT" of the APT_KEY_FINGERPRINTS setting (separated by blanks or
// commas, a name may stand several times), in lower case. Empty when none is named.
std::vector<std::string> expectedKeyFingerprints(std::string_view setting, std::string_view name);

// The primary keys' fingerprints of an OpenPGP key, armoured or not, as gpg --show-keys reads
// them, in lower case.
Result<std::vector<std::string>> keyFingerprints(std::string_view key);

// Whether a fetched `key` may become the keyring at `path`: it holds at least one primary key;
// each of them is one of `expected` when any is expected; and, when a keyring holding keys lies
// at `path` already, each is one of that keyring's, so a key in place is never swapped for
// another. A refusal carries ErrorCode::invalidInput and names the fingerprints.
Result<void> checkFetchedKey(const std::string& path, std::string_view key,
                             const std::vector<std::string>& expected);

// The keyring of a repository at `path` (its directory made when missing): once it holds
// anything it is kept and nothing is fetched; otherwise the key at `url` is fetched
// (fetchDearmoredKey), checked (checkFetchedKey) and written 0644. True when it wrote.
Result<bool> ensureAptKeyring(const std::string& path, const std::string& url,
                              const std::vector<std::string>& expected);

}  // namespace tamrel::roles

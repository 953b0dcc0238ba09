#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "staging/databases/staging_db.hpp"

namespace tamrel::staging {

// A value as a .env line holds it: as it stands when it is plain (letters, digits and
// "._-/:@+,"), else in single quotes, else (a single quote in it) in double quotes with
// backslash, double quote, "$" and "`" escaped, so the reader takes it literally. Values with a
// line break or a NUL are never written (nothing: the caller leaves the key alone).
std::optional<std::string> envValueQuoted(std::string_view value);

// Every line that sets `key` ("KEY", optional blanks, "=", anything) replaced whole by
// "KEY=<value>"; a text without such a line is returned as it is (a key is never added). `value`
// is inserted as given: quote it with envValueQuoted first.
std::string replaceEnvKey(std::string text, std::string_view key, std::string_view value);

// Points the copy's .env at its staging database (the first entry's name, user and password)
// and replaces the production domain by the staging domain everywhere in it (both non-empty).
// A missing or unreadable .env, or one that is a link, is left alone without a word.
void rewriteStagingEnv(std::string_view user, const std::string& stagingPath,
                       const std::vector<StagingDB>& entries, std::string_view prodDomain,
                       std::string_view stagingDomain);

}  // namespace tamrel::staging

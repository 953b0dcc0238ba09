#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// Settings of a pool text, written "php_admin_value[<key>] = <value>".

// The value of the first such line for `key` (the first run of non-blank characters after the
// equals sign); empty when no line sets it.
std::string extractPHPValue(std::string_view poolText, std::string_view key);

// The pool text with the value of every such line for `key` replaced by `value`, everything up to
// and including the blanks after the equals sign kept.
std::string replacePHPValue(std::string_view poolText, std::string_view key,
                            std::string_view value);

// Shared pools (php::poolFilesGlob(), never "www.conf") that still carry the old
// default triple upload_max_filesize 64M, post_max_size 64M and memory_limit 128M, exactly and
// together, get 2G, 2G and 256M; a pool with any other value keeps all three. Each branch with a
// raised pool is then tested and reloaded once. Failures are logged per pool and per branch.
void bumpLegacyPHPPoolLimits();

}  // namespace tamrel::runtimes

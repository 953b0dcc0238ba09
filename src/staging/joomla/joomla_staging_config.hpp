#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "joomla/site/joomla_site.hpp"
#include "staging/databases/app_database.hpp"

namespace tamrel::staging {

// `value` as a PHP single-quoted literal (backslash and single quote escaped), or nothing for a
// value with a line break or a NUL, which is never written.
std::optional<std::string> phpSingleQuoted(std::string_view value);

// Every "$<key> = '…'" assignment of a configuration.php text given `quotedValue` (already
// quoted); an unquoted value (false, true) stays as it is. Nothing when no such assignment exists.
std::optional<std::string> setJoomlaValue(std::string text, std::string_view key,
                                          std::string_view quotedValue);

// The database the installation's configuration.php names, with its account.
Result<AppDatabase> joomlaDatabaseOf(const joomla::JoomlaSite& site);

// Sets the quoted $offline of the installation's configuration.php to '1' or '0'; failures are
// ignored (the file is rewritten beneath the home, its owner and mode kept).
void setJoomlaOffline(const joomla::JoomlaSite& site, bool offline);

}  // namespace tamrel::staging

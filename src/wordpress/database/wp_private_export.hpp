#pragma once

#include <string>
#include <string_view>

namespace tamrel::wordpress {

// The local time in a strftime `format`.
std::string wpLocalStamp(const char* format);

// Where the customer's wp-cli writes a safety export of its database: the customer's own
// temporary directory (/tmp/<user>, 0700, kept by the start-up pass), which no other user can
// read, under `prefix`, the local time (YYYYMMDD_HHMMSS), a random part no one can guess and
// ".sql.gz".
std::string wpPrivateExportPath(const std::string& user, std::string_view prefix);

}  // namespace tamrel::wordpress

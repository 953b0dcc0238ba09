#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::backup {

// A snapshot id as the panel may send it (surrounding blanks, capitals) in restic's form: 8 to 64
// lower-case hex digits, or "latest". Unset when the text is neither.
std::optional<std::string> normaliseSnapshotID(std::string_view id);

}  // namespace tamrel::backup

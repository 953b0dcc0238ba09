#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::http {

// %XX sequences decoded (and "+" as a space in a query); a broken sequence stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// The "key=value&…" pairs of a query, decoded, in their order; empty pairs are skipped.
void parseQuery(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out);

}  // namespace tamrel::http

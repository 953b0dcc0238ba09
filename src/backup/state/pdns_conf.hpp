#pragma once

#include <string>
#include <string_view>

namespace tamrel::backup::state {

// The value of `key` in PowerDNS configuration text: the first trimmed line, not a "#" comment,
// that begins with the key directly followed by "=", trimmed after it; "" without one (a line
// with blanks around "=" does not count).
std::string pdnsConfValue(std::string_view conf, std::string_view key);

// The SQL back end the configuration launches: the first of "gmysql", "gpgsql", "gsqlite3" whose
// "launch=" or "launch+=" form occurs anywhere in the text; "" for none.
std::string pdnsSQLBackend(std::string_view conf);

}  // namespace tamrel::backup::state

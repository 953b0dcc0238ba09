#pragma once

#include <string>
#include <string_view>

namespace tamrel::hostadmin {

// Whether the server listens on every address: the last line whose trimmed text begins with
// "bind-address" and holds a "=" decides, by its value (after the first "=", trimmed) being
// "0.0.0.0" or "*". False without such a line.
bool listensOnAllAddresses(std::string_view serverConfig);

// The managed line: "bind-address            = " and "0.0.0.0" (remote access on) or "127.0.0.1".
std::string managedBindAddressLine(bool remote);

// The file with every line whose trimmed text begins with "bind-address" replaced by the managed
// line; without any, the managed line goes right after the first "[mysqld]" line, and a file
// without that section comes back as it was. Every other line, and a final newline, stay.
std::string withBindAddress(std::string_view serverConfig, bool remote);

}  // namespace tamrel::hostadmin

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::ftp {

inline constexpr const char* proftpdModTLSPath = "/usr/lib/proftpd/mod_tls.so";

// ProFTPD's module list with "LoadModule mod_tls.c" in force, or nullopt when a line loads the
// module already. A load line behind a "#" is replaced by the plain line (white space before the
// "#", blank lines included, goes with it); without one the line is appended, after a line feed
// when the list lacks its final one.
std::optional<std::string> withModTLSLoaded(std::string_view modules);

// Makes ProFTPD's module list load its TLS module, without which the TLS snippet is skipped. Does
// nothing when the module file is not installed, the module list cannot be read or already loads
// it. Otherwise it writes the changed list, runs "proftpd -t" and, when the test fails, writes the
// previous list back byte for byte. True when the changed list stays: the running ProFTPD loads
// it only when restarted. Never fails its caller: problems are logged as warnings. Idempotent,
// and safe to run while the API serves (it touches only the module list).
bool loadProftpdModTLS();

// loadProftpdModTLS, then a restart of an active ProFTPD when the list changed.
void ensureProftpdModTLSLoaded();

}  // namespace tamrel::ftp

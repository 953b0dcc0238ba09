#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::backup {

// The pieces of the lftp scripts that reach FTP targets. lftp reads a script as commands
// separated by ";" or line breaks; a value inside single quotes stays one word, but lftp still
// honours a backslash there, so the quoting below escapes both the quote and the backslash. A
// line break cannot be quoted at all: runLftpScript refuses scripts with control characters.
// cls expands its arguments as patterns, by rules that differ between a path's last element and
// the others, so a value never goes to cls: the scripts change into the directory ("cd" takes
// it as it stands) and list from there.

// `value` between single quotes as lftp reads it back unchanged: "\" written "\\", "'" written
// "'\''".
std::string lftpQuote(std::string_view value);

// The connection settings: time-outs and retries, two parallel transfers, no MDTM, and by
// `tls` plain FTP ("none", "plain"), implicit FTPS ("implicit") or explicit FTPS with TLS
// required on both connections (any other value, the empty one included); with `noCheckCert`
// an FTPS server's certificate is not verified.
std::string lftpSettings(std::string_view tls, bool noCheckCert);

// "open -u '<user>' --env-password -p <port> <ftp|ftps>://<host>" (port 21 when 0 or less; the
// password comes from LFTP_PASSWORD), or "!false", a command that fails, for a host that does
// not match ftpHostPattern: no connection is opened to it.
std::string lftpOpen(std::string_view host, std::int64_t port, std::string_view user,
                     std::string_view tls);

// The target's base directory relative to the login's directory: `ftpPath` without leading and
// trailing "/", or "backups" when that leaves nothing.
std::string ftpBaseDir(std::string_view ftpPath);

// True for "none" and "plain", the modes without TLS.
bool ftpIsPlain(std::string_view tls);

// True when `value` holds no control character (NUL, line breaks and the others below 0x20,
// and DEL): what a value of an lftp script may hold.
bool lftpSafeText(std::string_view value);

}  // namespace tamrel::backup

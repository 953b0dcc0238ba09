#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/proftpd/proftpd_paths.hpp"

namespace tamrel::ftp {

// ProFTPD's TLS snippet. Its layout is read by other parts of the agent (the start-up hardening,
// the security audit): one directive per line, two leading blanks, the value in column 30.
inline constexpr const char* ftpTLSSnippetPath = proftpd::tlsConf();

// The snippet for a certificate file (which serves as the chain too) and its key, TLS required.
std::string renderFTPTLSSnippet(std::string_view certPath, std::string_view keyPath);

// Whether `path` can stand as one word in the snippet: no white space or control character,
// none of the characters " ' ` $ ; & | < >, and nothing ProFTPD would read otherwise (core's
// value check for its configuration: no "\", no "%{", no "#" at the start).
bool validFTPTLSPath(std::string_view path);

// Why the certificate and key cannot serve, as the answer's status and texts.
struct TLSPairRefusal {
    std::string error;
    std::string message;
};

// Reads the pair the way ProFTPD will: both must be regular files (links are followed, as
// certbot's live paths are links), the certificate a PEM certificate, the key a PEM private key
// that belongs to it. Refusals: "<path>: <system error>" or "<path>: not a regular file" with
// "Zertifikatsdatei nicht gefunden"; "<path>: no PEM certificate", "<path>: no PEM private key"
// or "private key <key> does not belong to certificate <cert>" with
// "Zertifikat und Schlüssel passen nicht zusammen".
std::optional<TLSPairRefusal> checkFTPTLSPair(const std::string& certPath,
                                              const std::string& keyPath);

}  // namespace tamrel::ftp

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "startup/ftp/proftpd_follow_up.hpp"

namespace tamrel::startup {

// The TLS drop-in ProFTPD gets when it has none: the distribution's self-signed pair, TLS
// offered but not required, so plain logins keep working until a real certificate is set.
extern const std::string_view ftpTLSFallbackText;

// A TLS drop-in naming a real certificate, tightened: every "TLSRequired off" turned on, and a
// chain line naming the certificate file put above the first "  TLSOptions" line when the text
// has no chain line and a certificate path. The path is taken from the last line that holds
// exactly "TLSRSACertificateFile <path>" (a trailing comment makes the line none). nullopt when
// the text mentions "snakeoil" anywhere (the fallback keeps TLS optional) or is tight already.
struct HardenedFTPTLS {
    std::string text;
    std::string certPath;
};
std::optional<HardenedFTPTLS> hardenedFTPTLSText(std::string_view text);

// Writes the fallback drop-in when /etc/proftpd/conf.d exists and the drop-in does not; an
// existing drop-in, whatever it holds, is left alone. A reload once written.
ProftpdFollowUp ensureFTPTLSConfig();

// Applies hardenedFTPTLSText to the drop-in; a reload after a change. A drop-in that cannot be
// read, or needs nothing, is left without a log line.
ProftpdFollowUp ensureFTPTLSHardened();

}  // namespace tamrel::startup

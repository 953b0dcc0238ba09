#pragma once

namespace tamrel::startup {

// Debian's self-signed pair (package ssl-cert), which vhosts fall back to.
inline constexpr const char* snakeoilCert = "/etc/ssl/certs/ssl-cert-snakeoil.pem";
inline constexpr const char* snakeoilKey = "/etc/ssl/private/ssl-cert-snakeoil.key";

// Makes Debian's snake-oil certificate pair when either of its files is missing: vhosts with
// HTTPS and no certificate of their own fall back to it, and nginx refuses a configuration that
// names a missing file. Runs `make-ssl-cert generate-default-snakeoil` when the tool is installed,
// else logs a warning. Failures only log.
void ensureSnakeoilPair();

}  // namespace tamrel::startup

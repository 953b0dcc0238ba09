#pragma once

namespace tamrel::startup {

// Makes Debian's snake-oil certificate pair (host::snakeoilCertPath, host::snakeoilKeyPath) when
// either of its files is missing: vhosts with HTTPS and no certificate of their own fall back to
// it, and nginx refuses a configuration that names a missing file. Runs
// `make-ssl-cert generate-default-snakeoil` when the tool is installed, else logs a warning.
// Failures only log.
void ensureSnakeoilPair();

}  // namespace tamrel::startup

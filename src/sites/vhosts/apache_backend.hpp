#pragma once

#include "core/error/error.hpp"

namespace tamrel::sites {

// Apache as the PHP backend behind nginx: it listens on 127.0.0.1:7080 only, nginx keeps the
// public ports and proxies to it.

// Sets Apache up as that backend: ports.conf with the backend address alone, the modules the
// vhosts need (proxy_fcgi, rewrite, headers, remoteip, which gives Apache the visitor's address
// that nginx passes on, and lua, which runs the vhosts' handler guard), the default site off, then
// enable and restart. Every failure is only logged; whether Apache answers is the readiness probe's
// business.
void configureApacheBackend();

// Before a site is put behind Apache: installs Apache when missing, writes the backend's guard
// and nginx's secret header (ensureApacheBackendGuard), sets Apache up when ports.conf lacks the
// backend address (else starts it when it does not run, restarts it for a new secret, and
// enables remoteip and lua when an older set-up lacks them), then waits until 127.0.0.1:7080
// accepts a connection (10 attempts of up to 1 s, 500 ms apart). Failures: "apache2 konnte nicht
// installiert werden: …" and "Apache- Backend lauscht nicht auf 127.0.0.1:7080 (Nginx+Apache-Modus
// würde 502 liefern)".
Result<void> ensureApacheBackendReady();

// "apachectl configtest"; failure: "apachectl configtest: <why>: <its output>".
Result<void> apacheConfigTest();

}  // namespace tamrel::sites

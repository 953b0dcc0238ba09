#pragma once

#include "core/error/error.hpp"

namespace tamrel::sites {

// Apache as the PHP backend behind nginx: it listens on 127.0.0.1:7080 only, nginx keeps the
// public ports and proxies to it.

// Sets Apache up as that backend: ports.conf with the backend address alone, the modules of
// backendModules on and those of refusedBackendModules off (apache_modules.hpp), the default
// site off, then enable and restart. Every failure is only logged; whether Apache answers is the
// readiness probe's business.
void configureApacheBackend();

// Before a site is put behind Apache: installs Apache when missing, writes the backend's guard,
// the .htaccess rules and nginx's secret header (ensureApacheBackendGuard), sets Apache up when
// ports.conf lacks the backend address (else sets the modules and restarts when an older set-up
// has others, restarts it for a changed guard, or starts it when it does not run), then waits
// until 127.0.0.1:7080 accepts a connection (10 attempts of up to 1 s, 500 ms apart). Failures:
// "apache2 konnte nicht installiert werden: …" and "Apache-Backend lauscht nicht auf
// 127.0.0.1:7080 (Nginx+Apache-Modus würde 502 liefern)".
Result<void> ensureApacheBackendReady();

// "apachectl configtest"; failure: "apachectl configtest: <why>: <its output>".
Result<void> apacheConfigTest();

}  // namespace tamrel::sites

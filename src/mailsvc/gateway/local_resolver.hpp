#pragma once

namespace tamrel::mailsvc {

// Sets up unbound on 127.0.0.1 as Rspamd's resolver, so that blocklist queries do not share a
// public resolver's rate limits: on port 53 with systemd-resolved's stub listener switched off,
// or on 5353 when PowerDNS is active. Failures are ignored.
void configureLocalResolver();

// Moves unbound to port 5353 (when its drop-in directory exists) and Rspamd's resolver with it,
// then restarts PowerDNS, which needs port 53. Outcomes are ignored.
void fixUnboundPortConflict();

}  // namespace tamrel::mailsvc

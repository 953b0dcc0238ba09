#pragma once

namespace tamrel::startup {

// Masks unbound-resolvconf.service when systemd runs and reports the unit exactly "failed": a
// unit that keeps failing at every boot only hides real failures.
void ensureUnboundResolvconfSuppressed();

}  // namespace tamrel::startup

#pragma once

namespace tamrel::startup {

// The ProFTPD repairs of the start-up run (the TLS drop-in and its hardening, the authentication
// drop-in, the TLS module, the chroot and greeting drop-ins), then the one reload or restart
// their changes ask for together: a fresh host restarts ProFTPD once, a converged one not at all.
void runProftpdRepairs();

}  // namespace tamrel::startup

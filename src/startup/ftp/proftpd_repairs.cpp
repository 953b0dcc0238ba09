/*
 * Collects what the ProFTPD repairs ask for and applies it once, after the last file change.
 */
#include "startup/ftp/proftpd_repairs.hpp"

#include "ftp/tls/proftpd_mod_tls.hpp"
#include "startup/ftp/ftp_tls_repairs.hpp"
#include "startup/ftp/proftpd_auth_file.hpp"
#include "startup/ftp/proftpd_dropins.hpp"
#include "startup/ftp/proftpd_follow_up.hpp"

namespace tamrel::startup {

void runProftpdRepairs() {
    ProftpdFollowUp followUp = ensureFTPTLSConfig();
    // A fallback just written names the snakeoil pair, so the hardening leaves it as it is.
    followUp = followUp | ensureFTPTLSHardened();
    followUp = followUp | ensureProftpdAuthFile();
    if (ftp::loadProftpdModTLS()) followUp = followUp | ProftpdAction::restart;
    followUp = followUp | ensureProftpdChroot();
    followUp = followUp | ensureFTPServerIdent();
    applyProftpdFollowUp(followUp);
}

}  // namespace tamrel::startup

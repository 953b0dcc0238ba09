/*
 * Runs the ProFTPD repairs in turn, collects what they ask of the service and acts on the
 * strongest request at the end, after the files have been changed.
 */
#include "startup/proftpd_repairs.hpp"

#include "ftp/proftpd_mod_tls.hpp"
#include "startup/ftp_tls_repairs.hpp"
#include "startup/proftpd_auth_file.hpp"
#include "startup/proftpd_dropins.hpp"
#include "startup/proftpd_follow_up.hpp"

namespace tamrel::startup {

void runProftpdRepairs() {
    ProftpdFollowUp followUp = ensureFTPTLSConfig();
    followUp = followUp | ensureFTPTLSHardened();
    followUp = followUp | ensureProftpdAuthFile();
    if (ftp::loadProftpdModTLS()) followUp = followUp | ProftpdAction::restart;
    followUp = followUp | ensureProftpdChroot();
    followUp = followUp | ensureFTPServerIdent();
    applyProftpdFollowUp(followUp);
}

}  // namespace tamrel::startup

#pragma once

#include <stop_token>

#include "core/config/config.hpp"

namespace tamrel::mailsvc::cutover {

// At every start, on a server where Dovecot is configured: SOGo configured, the Roundcube cutover
// run, and once SOGo is the webmail engine the webmail, mail-host and panel vhosts rendered
// again. Runs on a registered background thread of its own ("EnsureSOGoOnMailServer") and reports
// only through the log. TAMREL_SOGO_STARTUP=off leaves it out: an operator who does not want SOGo
// installed by a start, and test agents, whose every start would otherwise install it.
void EnsureSOGoOnMailServer(const Config& cfg);

// The task's work, on the calling thread.
void ensureSOGoOnMailServer(const Config& cfg, std::stop_token stop);

}  // namespace tamrel::mailsvc::cutover

#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// On a mail server (a mail role, and Postfix's master.cf present): applies the gateway and
// storage set-ups again when Postfix lacks the agent's domain map (a package run replaced its
// configuration); either way it then applies the stored choice of mail protocols, which replaces
// the gateway's own submission service with the managed one, so the next start finds nothing to
// change.
void ensureMailConfigured(const Config& cfg);

}  // namespace tamrel::startup

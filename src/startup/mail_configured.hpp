#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// On a mail server (a mail role, and Postfix's master.cf present): applies the gateway and
// storage set-ups again when Postfix lacks the agent's domain map (a package run replaced its
// configuration), else applies the stored choice of mail protocols again.
void ensureMailConfigured(const Config& cfg);

}  // namespace tamrel::startup

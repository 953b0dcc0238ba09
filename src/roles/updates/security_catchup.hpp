#pragma once

#include <chrono>

namespace tamrel::roles {

// Applies the pending security updates once, in the background, after `delay` (90 seconds
// unless a test says otherwise): "apt-get update -qq", "unattended-upgrade" and "dpkg --configure
// -a", in that order, each failure logged as a warning and the next step run anyway. Nothing
// when TAMREL_SECURITY_CATCHUP is off. Returns at once.
void triggerSecurityCatchUp(std::chrono::milliseconds delay = std::chrono::seconds(90));

}  // namespace tamrel::roles

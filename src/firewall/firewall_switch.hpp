#pragma once

#include "core/error/error.hpp"

namespace tamrel::firewall {

// Starts (`enabled`) or stops the nftables service. Fails with "systemctl <start|stop> nftables:
// <what systemctl said>".
Result<void> switchFirewall(bool enabled);

// Whether the nftables service is active; a systemctl that fails reads as inactive.
bool firewallActive();

}  // namespace tamrel::firewall

#pragma once

#include "core/config/config.hpp"

namespace tamrel::certdns {

// Start-up step: brings every autoconfiguration vhost in nginx::sitesEnabledDir() to the
// current text (the agent's port and address of this start included), one transaction per vhost
// that differs. A vhost whose certificate has gone, or whose new text nginx refuses, is left as
// it was and logged; a vhost file whose name holds no domain name is skipped. Nothing is written
// or reloaded when every vhost is current.
void ReconcileAutoconfigVhosts(const Config& cfg);

}  // namespace tamrel::certdns

#pragma once

#include "core/json/json.hpp"
#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

namespace tamrel::hostadmin {

// Connects to the collector over TLS within 8 s and checks its certificate: it must chain to a
// certificate of `ca_cert` (with the collector's other certificates as intermediates) for server
// use, and carry the required peer name (requiredPeerName) as its common name or a DNS name,
// exactly. The data of the answer: {"ok": true, "server_cn": …} or {"ok": false, "error": the
// German reason, "server_cn": the common name once known, else ""}.
Json testLogForwarding(const logForwardingRequest& req);

}  // namespace tamrel::hostadmin

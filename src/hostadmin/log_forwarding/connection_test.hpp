#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

namespace tamrel::hostadmin {

// What the connection test answers: whether the collector passed, the German reason when it did
// not, and the common name of its certificate once known ("" before).
struct ForwardingConnectionCheck {
    bool Ok = false;
    std::string Error;  // left out of a passed check
    std::string ServerCN;

    static constexpr auto fields() {
        using C = ForwardingConnectionCheck;
        return std::tuple{field("ok", &C::Ok), leftOutWhenEmpty("error", &C::Error),
                          field("server_cn", &C::ServerCN)};
    }
};

// Connects to the collector over TLS within 8 s and checks its certificate: it must chain to a
// certificate of `ca_cert` (with the collector's other certificates as intermediates) for server
// use, and carry the required peer name (requiredPeerName) as its common name or a DNS name,
// exactly.
ForwardingConnectionCheck testLogForwarding(const logForwardingRequest& req);

}  // namespace tamrel::hostadmin

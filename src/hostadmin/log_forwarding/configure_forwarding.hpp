#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

namespace tamrel::hostadmin {

// The data of a configuration that went through: whether forwarding is now on, and whether
// rsyslog runs after its restart.
struct ForwardingState {
    bool Enabled = false;
    bool RsyslogActive = false;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &ForwardingState::Enabled),
                          field("rsyslog_active", &ForwardingState::RsyslogActive)};
    }
};

// The envelope a configuration request is answered with.
struct ForwardingAnswer {
    int status = 200;
    Json data;
    Json error;
    std::string message;
};

// Switches the forwarding off (both files removed, rsyslog restarted when one existed) or writes
// the CA file and the drop-in for `req`, has rsyslog check its whole configuration and restarts
// it. A refused configuration puts both files back as they were. Nothing is written for a host,
// port, peer or CA text that fails its check.
ForwardingAnswer configureLogForwarding(const logForwardingRequest& req);

}  // namespace tamrel::hostadmin

#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The site handler's log forwarding routes; they use none of its state.
struct SiteHandler {
    // POST /api/v1/system/log-forwarding: switches the forwarding to a remote collector on or off.
    void ConfigureLogForwarding(http::Context& ctx) const;
    // POST /api/v1/system/log-forwarding/test: tries the TLS connection to a collector.
    void TestLogForwarding(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin

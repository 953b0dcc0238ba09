#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::ftp {

// Registers the routes of the customers' FTP accounts, FTP over TLS and the subscriptions'
// master FTP accounts.
void registerFtpRoutes(RouteSetup& setup);

}  // namespace tamrel::ftp

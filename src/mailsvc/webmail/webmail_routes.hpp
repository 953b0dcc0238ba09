#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::mailsvc {

// Registers the webmail, mail-host, groupware and panel vhost routes and the webmail engine
// query.
void registerWebmailRoutes(RouteSetup& setup);

}  // namespace tamrel::mailsvc

#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::mailsvc {

// Registers the routes of the mail services, webmail and groupware: mail client autoconfiguration,
// Postfix and Rspamd settings, DKIM, MTA-STS, SOGo, webmail and mail host vhosts.
void registerMailServiceRoutes(RouteSetup& setup);

}  // namespace tamrel::mailsvc

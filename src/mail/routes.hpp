#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::mail {

// Registers the routes of the mail accounts and mailbox store: mailboxes, forwarders, catch-alls,
// shared folders, IMAP import, Courier conversion, the mail gateway and mail storage groups of
// their roles.
void registerMailRoutes(RouteSetup& setup);

}  // namespace tamrel::mail

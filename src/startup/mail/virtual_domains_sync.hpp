#pragma once

namespace tamrel::startup {

// Every domain that has a mailbox in virtual_mailbox_users becomes a line "<domain> OK" of each
// domain map that exists (virtual_mailbox_domains, virtual_domains), and each map that gained a
// line is rebuilt with postmap. A map whose last line lacks its line feed gets one first, so the
// new line never runs into another domain's entry.
void ensureVirtualDomainsSynced();

}  // namespace tamrel::startup

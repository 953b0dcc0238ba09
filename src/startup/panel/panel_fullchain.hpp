#pragma once

namespace tamrel::startup {

// Makes the panel vhost serve the full Let's Encrypt chain of its host
// (letsencrypt::lineageChain(host) with its lineageKey(host)) in place of the panel
// certificate links, once that fullchain holds a leaf and at least one intermediate. The host is
// the first server_name of the vhost that is not "_". Tested, else put back; reloaded.
void ensurePanelFullchain();

}  // namespace tamrel::startup

#pragma once

#include <string>
#include <vector>

namespace tamrel::certdns {

// Appends "--preferred-chain" "ISRG Root X1" to a certbot run that issues or renews a lineage of
// the agent, so its chain leads to the root that the scheduled renewals are pinned to.
void appendPreferredChain(std::vector<std::string>& argv);

// The end of a certbot certonly run for a lineage of the agent's own names that may gain names:
// "--non-interactive", "--agree-tos", "--expand", then "--email <email>" (or
// "--register-unsafely-without-email" when `email` is empty, since certbot asks for an address
// otherwise) and the preferred chain. `email` must have passed isCertbotEmailSafe.
std::vector<std::string> certbotExpandTail(const std::string& email);

}  // namespace tamrel::certdns

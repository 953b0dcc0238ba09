#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::certdns {

// Appended, last, to every certbot certonly run of the agent, so new lineages chain to the root
// that the scheduled renewals are pinned to.
inline constexpr std::array<std::string_view, 2> certbotPreferredChainArgs{"--preferred-chain",
                                                                           "ISRG Root X1"};

// The end of a certbot certonly run for a lineage of the agent's own names that may gain names:
// "--non-interactive", "--agree-tos", "--expand", then "--email <email>" (or
// "--register-unsafely-without-email" when `email` is empty, since certbot asks for an address
// otherwise) and certbotPreferredChainArgs. `email` must have passed isCertbotEmailSafe.
std::vector<std::string> certbotExpandTail(const std::string& email);

}  // namespace tamrel::certdns

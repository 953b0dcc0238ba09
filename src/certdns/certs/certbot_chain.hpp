#pragma once

#include <array>
#include <string_view>

namespace tamrel::certdns {

// Appended, last, to every certbot certonly run of the agent, so new lineages chain to the root
// that the scheduled renewals are pinned to.
inline constexpr std::array<std::string_view, 2> certbotPreferredChainArgs{"--preferred-chain",
                                                                           "ISRG Root X1"};

// The lineage paths certbot gives a certificate named after `domain`.
inline constexpr std::string_view letsEncryptLive = "/etc/letsencrypt/live/";
inline constexpr std::string_view letsEncryptRenewal = "/etc/letsencrypt/renewal/";

}  // namespace tamrel::certdns

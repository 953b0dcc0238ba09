#pragma once

#include <string>
#include <string_view>

namespace tamrel::letsencrypt {

// certbot's tree: one directory of links per lineage under liveDir(), and one renewal file per
// lineage, "<lineage>.conf", under renewalDir().

constexpr const char* liveDir() {
    return "/etc/letsencrypt/live";
}
constexpr const char* renewalDir() {
    return "/etc/letsencrypt/renewal";
}

// A lineage's directory and the chain and key in it. `lineage` must be a checked name (a domain
// or the agent's own lineage name), since it becomes part of the path.
inline std::string lineageDir(std::string_view lineage) {
    return std::string(liveDir()).append("/").append(lineage);
}
inline std::string lineageChain(std::string_view lineage) {
    return lineageDir(lineage).append("/fullchain.pem");
}
inline std::string lineageKey(std::string_view lineage) {
    return lineageDir(lineage).append("/privkey.pem");
}

// The chain of every lineage.
constexpr const char* liveChainsGlob() {
    return "/etc/letsencrypt/live/*/fullchain.pem";
}

// The whole tree, and a lineage's renewal file. `lineage` as for lineageDir.
constexpr const char* configDir() {
    return "/etc/letsencrypt";
}
inline std::string renewalConf(std::string_view lineage) {
    return std::string(renewalDir()).append("/").append(lineage).append(".conf");
}

}  // namespace tamrel::letsencrypt

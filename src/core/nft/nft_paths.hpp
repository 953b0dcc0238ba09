#pragma once

namespace tamrel::nft {

// The ruleset the nftables service loads at boot.
constexpr const char* rulesetFile() {
    return "/etc/nftables.conf";
}

}  // namespace tamrel::nft

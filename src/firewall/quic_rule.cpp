/*
 * Opens UDP 443 at most once: the input chain is listed, the accept rule is added when the listing
 * lacks the port text, and a successful add is followed by a save.
 */
#include "firewall/quic_rule.hpp"

#include <string>

#include "core/log/log.hpp"
#include "core/nft/nft_run.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

void ensureQuicRule() {
    exec::CheckedRun chain = nft::listChain({"input"}, true);
    // Any rule with this text counts, whatever its verdict.
    if (!chain.ok() || chain.result.out.find("udp dport 443") != std::string::npos) return;

    exec::CheckedRun added = nft::addRule({.chain = {"input"},
                                           .words = {"udp", "dport", "443", "accept"},
                                           .comment = quicRuleComment});
    if (!added.ok()) {
        logWarn("failed to add QUIC firewall rule", {{"error", added.error()}});
        return;
    }
    if (auto saved = persistRuleset(); !saved) {
        logWarn("failed to save the ruleset after the QUIC rule", {{"error", saved.error()}});
    }
    logInfo("firewall rule added: UDP 443 (QUIC/HTTP3)");
}

}  // namespace tamrel::firewall

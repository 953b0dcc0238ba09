/*
 * Brings the live ruleset up to the default rules. SeedDefaultRules sets the base up, removes an
 * outdated loopback rule, adds input rules and then runs the three egress steps, which each list
 * the output chain and run a plan made from that listing. Each step returns the number of commands
 * that succeeded, and the sum decides whether the ruleset is saved. A step that cannot work logs
 * this or stays silent and counts 0, so the later ones still run.
 */
#include "firewall/seed_default_rules.hpp"

#include <string>

#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/default_rules.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

namespace {

// Runs the planned commands one by one; a failure is logged with `failed` and the next is tried.
// The number that succeeded.
int runPlan(const std::vector<PlannedRule>& plan, std::string_view failed) {
    int added = 0;
    for (const PlannedRule& rule : plan) {
        exec::CheckedRun run = nft::run(rule.args);
        if (run.ok()) {
            // Only commands that nft accepted count, since the sum later decides about the save.
            ++added;
        } else if (!rule.port.empty()) {
            logWarn(failed, {{"port", rule.port}, {"error", run.error()}, {"output", run.said()}});
        } else {
            logWarn(failed,
                    {{"comment", rule.comment}, {"error", run.error()}, {"output", run.said()}});
        }
    }
    return added;
}

}  // namespace

bool removeUnscopedLoopbackRule() {
    exec::CheckedRun listed = nft::listChain({"input"}, true);
    if (!listed.ok()) return false;
    bool removed = false;
    for (std::string_view line : text::splitOn(listed.result.out, '\n')) {
        // Both texts have to stand on the line. A rule with the same comment but a further match
        // between the interface and "accept" lacks the second one and is kept.
        if (line.find("\"Loopback - Lokale Kommunikation zwischen Diensten\"") ==
                std::string_view::npos ||
            line.find("iif \"lo\" accept") == std::string_view::npos) {
            continue;
        }
        const long handle = nft::handleOf(line);
        // Without a positive handle there is nothing to delete by.
        if (handle <= 0) continue;
        exec::CheckedRun deleted = nft::deleteRule({"input"}, handle);
        if (deleted.ok()) {
            removed = true;
        } else {
            logWarn("nft delete unscoped loopback rule failed",
                    {{"handle", handle}, {"error", deleted.error()}, {"output", deleted.said()}});
        }
    }
    return removed;
}

int seedSMTPEgressBlock() {
    exec::CheckedRun listed = nft::listChain({"output"}, true);
    if (!listed.ok()) {
        logDebug("nft list output chain failed, skipping egress seed", {{"error", listed.error()}});
        return 0;
    }
    return runPlan(smtpEgressPlan(listed.result.out, postfixUid()), "nft add egress rule failed");
}

int seedApacheBackendGuard() {
    // The plan is built around this account's uid, so without the account no rule can be made.
    auto uid = webServerUid();
    if (!uid) {
        logWarn("firewall: no www-data account, Apache backend guard skipped");
        return 0;
    }
    // Listed anew and not passed on from the SMTP step, so the plan sees the rules which that step
    // has just added.
    exec::CheckedRun listed = nft::listChain({"output"}, false);
    if (!listed.ok()) {
        logDebug("nft list output chain failed, skipping Apache backend guard",
                 {{"error", listed.error()}});
        return 0;
    }
    return runPlan(apacheBackendPlan(listed.result.out, *uid),
                   "nft add Apache backend guard failed");
}

int seedDemoEgressBlock() {
    // Tested before nft is called, so a disabled lockdown costs no listing.
    if (!demoEgressEnabled()) return 0;
    exec::CheckedRun listed = nft::listChain({"output"}, false);
    if (!listed.ok()) {
        logDebug("nft list output chain failed, skipping demo egress seed",
                 {{"error", listed.error()}});
        return 0;
    }
    const int added = runPlan(demoEgressPlan(listed.result.out), "nft add demo egress rule failed");
    if (added > 0) logInfo("demo egress lockdown seeded", {{"rules", added}});
    return added;
}

void SeedDefaultRules(const Config& cfg) {
    auto base = ensureNftablesBase(cfg);
    if (!base) {
        logDebug("nftables not available, skipping default rule seed", {{"error", base.error()}});
        return;
    }
    // Has to come before the listing below: appendMissing works from that text, which must no
    // longer show the removed rule.
    const bool loopbackRemoved = removeUnscopedLoopbackRule();
    exec::CheckedRun listed = nft::listChain({"input"}, false);
    if (!listed.ok()) {
        logDebug("nft list chain failed, skipping seed", {{"error", listed.error()}});
        return;
    }
    // The count starts with the number from the base setup, so a base that reports additions leads
    // to a save even when the plans add nothing.
    int added = *base;
    added += runPlan(
        appendMissing("input", defaultInputRules(currentDefaultRuleValues(cfg)), listed.result.out),
        "nft add rule failed");
    added += seedSMTPEgressBlock();
    added += seedApacheBackendGuard();
    added += seedDemoEgressBlock();
    // A removal alone also calls for a save, or the old loopback rule would remain in the saved
    // ruleset. With neither additions nor a removal the file is left untouched.
    if (added == 0 && !loopbackRemoved) return;
    if (auto saved = persistRuleset(); !saved) {
        logWarn("firewall: saving the seeded ruleset failed", {{"error", saved.error()}});
    }
    logInfo("default firewall rules seeded",
            {{"added", added}, {"total", 21}, {"unscoped_loopback_rule_removed", loopbackRemoved}});
}

}  // namespace tamrel::firewall

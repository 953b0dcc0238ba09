/*
 * Sets up the inet filter table with its base chains and saves the live ruleset to the boot file.
 * ensureNftablesBase reads the present chains first and then picks one of two paths: a single
 * transaction with the default rules when input is not as wanted, or separate additions for output
 * and forward. It does not save anything itself; callers use persistRuleset for that, which holds
 * a lock from listing to writing.
 */
#include "firewall/nft_base.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/default_rules.hpp"

namespace tamrel::firewall {

namespace {

struct BaseChain {
    const char* name;
    const char* definition;
    const char* policy;  // as the listing of the chain prints it
};

// The position is also the index into BaseState::hookLine. Input must stay first, since
// ensureNftablesBase checks index 0 by itself and loops over the rest.
constexpr BaseChain baseChains[] = {
    {"input", "{ type filter hook input priority 0; policy drop; }", "policy drop;"},
    {"output", "{ type filter hook output priority 0; policy accept; }", "policy accept;"},
    {"forward", "{ type filter hook forward priority 0; policy drop; }", "policy drop;"},
};

// The hook lines of the chains of table inet filter, as "nft list chains inet" prints them; an
// entry stays empty when the chain is missing.
struct BaseState {
    bool listed = false;
    std::string hookLine[3];

    // Compares only hook and policy, not the priority. A missing chain has an empty line and so
    // gives false.
    bool chainAsDefined(int i) const {
        const std::string& line = hookLine[i];
        return line.find(std::string("hook ") + baseChains[i].name + " ") != std::string::npos &&
               line.find(baseChains[i].policy) != std::string::npos;
    }
};

// Walks the listing line by line, remembering the table and chain it is in. For "type filter hook
// input priority 0; policy drop;" inside chain input it fills hookLine[0].
BaseState readBaseState(const nft::Call& call) {
    BaseState state;
    exec::CheckedRun listed = nft::listChains("inet", call);
    if (!listed.ok()) return state;
    state.listed = true;
    bool inTable = false;
    int chain = -1;
    for (std::string_view raw : text::splitOn(listed.result.out, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.starts_with("table ")) {
            // Only this exact header counts, so a chain named input in another inet table is
            // ignored.
            inTable = line == "table inet filter {";
            chain = -1;
        } else if (inTable && line.starts_with("chain ")) {
            // Reset first, so the type line of a chain outside baseChains is not credited to the
            // chain before it.
            chain = -1;
            for (int i = 0; i < 3; ++i) {
                if (line == fmt::format("chain {} {{", baseChains[i].name)) chain = i;
            }
        } else if (inTable && chain >= 0 && line.starts_with("type ")) {
            state.hookLine[chain] = std::string(line);
        }
    }
    return state;
}

// The listing's text, or the empty text when the chain cannot be listed.
std::string listingOrEmpty(std::string_view chain, const nft::Call& call) {
    exec::CheckedRun listed = nft::listChain({chain}, true, call);
    return listed.ok() ? listed.result.out : std::string();
}

// Sets the table and its chains up in one transaction together with every missing default rule,
// so that input is never on policy drop without the rules that keep the host reachable.
Result<int> setUpWithDefaults(const Config& cfg, const nft::Call& call) {
    // Both chains are listed before the script is built, so default rules already present can be
    // left out. A chain that cannot be listed gives empty text, and all its rules count as
    // missing.
    const std::string input = listingOrEmpty("input", call);
    const std::string output = listingOrEmpty("output", call);
    // "add" accepts a table or chain that already exists, and on an existing base chain it sets
    // the policy. The chains come before the rules because a rule needs its chain.
    std::string script = "add table inet filter\n";
    for (const BaseChain& chain : baseChains) {
        script += fmt::format("add chain inet filter {} {}\n", chain.name, chain.definition);
    }
    std::vector<PlannedRule> plan =
        appendMissing("input", defaultInputRules(currentDefaultRuleValues(cfg)), input);
    std::ranges::move(smtpEgressPlan(output, postfixUid()), std::back_inserter(plan));
    if (demoEgressEnabled()) std::ranges::move(demoEgressPlan(output), std::back_inserter(plan));
    for (const PlannedRule& rule : plan) script += scriptLine(rule) + "\n";
    if (auto applied = nft::applyScript(script, call); !applied) {
        return wrap("nft add table", applied.error());
    }
    logInfo("nftables base set up with the default rules", {{"added", plan.size()}});
    // Counts rules only; the chains are not included.
    return static_cast<int>(plan.size());
}

// A function-local static, so all saves in the process share one lock, made at first use.
std::mutex& saveMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<int> ensureNftablesBase(const Config& cfg, const nft::Call& call) {
    BaseState state = readBaseState(call);
    // A failed listing takes the same path as a missing table or an input chain with another
    // policy.
    if (!state.listed || !state.chainAsDefined(0)) return setUpWithDefaults(cfg, call);
    // Starts at 1 because input was checked above. A failure is logged and the loop goes on, so
    // output and forward do not depend on each other.
    for (int i = 1; i < 3; ++i) {
        if (state.chainAsDefined(i)) continue;
        exec::CheckedRun added =
            nft::addChain({baseChains[i].name}, baseChains[i].definition, call);
        if (!added.ok()) {
            logWarn("nft add chain failed",
                    {{"args", fmt::format("nft add chain inet filter {} {}", baseChains[i].name,
                                          baseChains[i].definition)},
                     {"error", added.error()},
                     {"output", added.said()}});
        }
    }
    return 0;
}

Result<void> persistRuleset(const nft::Call& call, const std::string& file) {
    // Taken before the listing, not just before the write. Otherwise one save could list, a second
    // could list and write newer rules, and the first would then overwrite them with its older
    // text.
    std::lock_guard lock(saveMutex());
    exec::CheckedRun listed = nft::listRuleset(call);
    if (!listed.ok()) return std::unexpected(listed.errorAs("nft list ruleset"));
    // The flush makes loading the file replace the live rules; without it they would be added a
    // second time.
    const std::string content = "#!/usr/sbin/nft -f\nflush ruleset\n\n" + listed.result.out;
    exec::CheckedRun checked = nft::checkScript(content, call);
    if (!checked.ok()) return std::unexpected(checked.errorAs("check ruleset"));
    if (auto written = fs::writeFile(file, content, {.mode = 0755, .keepExisting = true});
        !written) {
        return wrap(fmt::format("write {}", file), written.error());
    }
    return {};
}

}  // namespace tamrel::firewall

#include "firewall/nft_base.hpp"

#include <algorithm>
#include <cstdio>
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

    bool chainAsDefined(int i) const {
        const std::string& line = hookLine[i];
        return line.find(std::string("hook ") + baseChains[i].name + " ") != std::string::npos &&
               line.find(baseChains[i].policy) != std::string::npos;
    }
};

BaseState readBaseState(const NftCall& call) {
    BaseState state;
    exec::CheckedRun listed = runNft({"list", "chains", "inet"}, call, exec::Capture::separate);
    if (!listed.ok()) return state;
    state.listed = true;
    bool inTable = false;
    int chain = -1;
    for (std::string_view raw : text::splitOn(listed.result.out, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.starts_with("table ")) {
            inTable = line == "table inet filter {";
            chain = -1;
        } else if (inTable && line.starts_with("chain ")) {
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
std::string listingOrEmpty(std::string_view chain, const NftCall& call) {
    exec::CheckedRun listed = listChain(chain, true, call);
    return listed.ok() ? listed.result.out : std::string();
}

// Sets the table and its chains up in one transaction together with every missing default rule,
// so that input is never on policy drop without the rules that keep the host reachable.
Result<int> setUpWithDefaults(const Config& cfg, const NftCall& call) {
    const std::string input = listingOrEmpty("input", call);
    const std::string output = listingOrEmpty("output", call);
    std::string script = "add table inet filter\n";
    for (const BaseChain& chain : baseChains) {
        script += fmt::format("add chain inet filter {} {}\n", chain.name, chain.definition);
    }
    std::vector<PlannedRule> plan =
        appendMissing("input", defaultInputRules(currentDefaultRuleValues(cfg)), input);
    std::ranges::move(smtpEgressPlan(output, postfixUid()), std::back_inserter(plan));
    if (demoEgressEnabled()) std::ranges::move(demoEgressPlan(output), std::back_inserter(plan));
    for (const PlannedRule& rule : plan) script += scriptLine(rule) + "\n";
    if (auto applied = nftBatch(script, call); !applied) {
        return wrap("nft add table", applied.error());
    }
    logInfo("nftables base set up with the default rules", {{"added", plan.size()}});
    return static_cast<int>(plan.size());
}

// "<what>: <why>: <what nft said>", keeping why the run failed as the cause.
std::unexpected<Error> failedRun(std::string_view what, const exec::CheckedRun& run) {
    return std::unexpected(Error::wrapping(
        fmt::format("{}: {}: {}", what, run.failure->text(), run.said()), *run.failure));
}

std::mutex& saveMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

exec::CheckedRun runNft(std::vector<std::string> args, const NftCall& call, exec::Capture capture) {
    args.insert(args.begin(), "nft");
    return exec::runChecked(std::move(args),
                            {.capture = capture, .deadline = call.deadline, .stop = call.stop});
}

exec::CheckedRun listChain(std::string_view chain, bool withHandles, const NftCall& call) {
    std::vector<std::string> args = {"list", "chain", "inet", "filter", std::string(chain)};
    if (withHandles) args.insert(args.begin(), "-a");
    return runNft(std::move(args), call, exec::Capture::separate);
}

long handleOf(std::string_view line) {
    size_t at = line.find("# handle ");
    if (at == std::string_view::npos) return 0;
    long handle = 0;
    std::string rest(line.substr(at));
    if (std::sscanf(rest.c_str(), "# handle %ld", &handle) != 1) return 0;
    return handle;
}

Result<int> ensureNftablesBase(const Config& cfg, const NftCall& call) {
    BaseState state = readBaseState(call);
    if (!state.listed || !state.chainAsDefined(0)) return setUpWithDefaults(cfg, call);
    for (int i = 1; i < 3; ++i) {
        if (state.chainAsDefined(i)) continue;
        std::vector<std::string> args = {
            "add", "chain", "inet", "filter", baseChains[i].name, baseChains[i].definition};
        exec::CheckedRun added = runNft(args, call);
        if (!added.ok()) {
            args.insert(args.begin(), "nft");
            logWarn("nft add chain failed", {{"args", scriptLine({args, "", ""})},
                                             {"error", added.error()},
                                             {"output", added.said()}});
        }
    }
    return 0;
}

Result<void> persistRuleset(const NftCall& call) {
    std::lock_guard lock(saveMutex());
    exec::CheckedRun listed = runNft({"list", "ruleset"}, call, exec::Capture::separate);
    if (!listed.ok()) return failedRun("nft list ruleset", listed);
    const std::string content = "#!/usr/sbin/nft -f\nflush ruleset\n\n" + listed.result.out;
    exec::CheckedRun checked =
        exec::runChecked({"nft", "-c", "-f", "-"}, {.input = content,
                                                    .capture = exec::Capture::stderrOnly,
                                                    .deadline = call.deadline,
                                                    .stop = call.stop});
    if (!checked.ok()) return failedRun("check ruleset", checked);
    if (auto written = fs::writeFile(rulesetPath, content, {.mode = 0755, .keepExisting = true});
        !written) {
        return wrap(fmt::format("write {}", rulesetPath), written.error());
    }
    return {};
}

exec::CheckedRun runNftScript(std::string_view script, const NftCall& call) {
    return exec::runChecked({"nft", "-f", "-"}, {.input = std::string(script),
                                                 .capture = exec::Capture::stderrOnly,
                                                 .deadline = call.deadline,
                                                 .stop = call.stop});
}

Result<void> nftBatch(std::string_view script, const NftCall& call) {
    exec::CheckedRun applied = runNftScript(script, call);
    if (!applied.ok()) return failedRun("nft -f", applied);
    return {};
}

}  // namespace tamrel::firewall

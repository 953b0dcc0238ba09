/*
 * Limits how fast one source address may open TCP connections by rewriting a pair of nft sets and
 * rules, and keeps the setting in a small JSON file. A change runs in a fixed order: base setup,
 * one script that removes the old rules and adds the new ones, the ruleset save, then the state
 * file. An error in an earlier step returns at once, so the state file is reached only after the
 * ruleset was applied and saved. Switching off runs the removal part of the script alone.
 */
#include "firewall/flood_protection.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"

namespace tamrel::firewall {

namespace {

// Doubles as the tag by which removalScript recognises flood rules in a listing. With a different
// text here, rules already installed would no longer be found, and their sets could not be deleted
// while those rules use them.
constexpr std::string_view floodComment =
    "Flood-Protection - Verbindungsrate pro Quell-IP begrenzt";
constexpr std::string_view floodPorts = "22, 21, 25, 80, 443";
constexpr std::string_view set4 =
    "add set inet filter tamrel_flood4 { type ipv4_addr; flags dynamic,timeout; timeout 60s; }\n";
constexpr std::string_view set6 =
    "add set inet filter tamrel_flood6 { type ipv6_addr; flags dynamic,timeout; timeout 60s; }\n";

int effectiveRate(int rate) {
    return rate <= 0 ? 60 : rate;
}

// The script lines that remove the flood rules listed in input and both sets. A set is made
// before it is deleted, so the deletion holds whether or not the set was there.
std::string removalScript(const nft::Call& call) {
    std::string script;
    exec::CheckedRun listed = nft::listChain({"input"}, true, call);
    if (listed.ok()) {
        for (std::string_view line : text::splitOn(listed.result.out, '\n')) {
            if (line.find(floodComment) == std::string_view::npos) continue;
            if (long handle = nft::handleOf(line); handle != 0) {
                script += fmt::format("delete rule inet filter input handle {}\n", handle);
            }
        }
    }
    // The sets follow the rules because nft refuses to delete a set that a rule still refers to.
    script += std::string(set4) + "delete set inet filter tamrel_flood4\n";
    script += std::string(set6) + "delete set inet filter tamrel_flood6\n";
    return script;
}

// Doubled braces are fmt's escape for literal ones. A rate of 20 gives "limit rate over 20/second
// burst 20 packets"; being an insert, the rule lands at the top of input.
std::string floodRule(std::string_view set, std::string_view family, int rate) {
    return fmt::format(
        "insert rule inet filter input ct state new tcp dport {{ {} }} add @{} {{ {} saddr limit "
        "rate over {}/second burst {} packets }} drop comment \"{}\"\n",
        floodPorts, set, family, rate, rate, floodComment);
}

}  // namespace

Result<void> applyFloodProtection(const FloodContext& context, bool enabled, int rate) {
    const nft::Call& call = context.call;
    if (auto base = ensureNftablesBase(context.cfg, call); !base)
        return wrap("nftables base", base.error());
    std::string script = removalScript(call);
    if (enabled) {
        const int r = effectiveRate(rate);
        // The removal lines end with both sets deleted, so they are made anew before the rules
        // that name them.
        script += std::string(set4) + std::string(set6);
        script += floodRule("tamrel_flood4", "ip", r);
        script += floodRule("tamrel_flood6", "ip6", r);
    }
    if (auto applied = nft::applyScript(script, call); !applied) {
        return wrap("apply flood protection", applied.error());
    }
    return persistRuleset(call, context.rulesetFile);
}

Result<floodState> setFloodProtection(const floodProtectionRequest& request,
                                      const FloodContext& context) {
    if (auto applied = applyFloodProtection(context, request.Enabled, request.RatePerSecond);
        !applied) {
        logError("failed to apply flood protection", {{"error", applied.error()}});
        return std::unexpected(applied.error());
    }
    writeFloodState(request.Enabled, request.RatePerSecond, context.stateFile);
    // Read back to answer with the effective rate: a request with rate 0 is stored as 60 and comes
    // back as 60.
    floodState state = readFloodState(context.stateFile);
    logInfo("flood protection applied",
            {{"enabled", state.Enabled}, {"rate_per_second", state.RatePerSecond}});
    return state;
}

void writeFloodState(bool enabled, int rate, const std::string& file) {
    const std::string text = fmt::format(R"({{"enabled":{},"rate_per_second":{}}})",
                                         enabled ? "true" : "false", effectiveRate(rate));
    ::mkdir(std::filesystem::path(file).parent_path().c_str(), 0755);
    if (auto written = fs::writeFileAtomic(file, text, 0644); !written) {
        logWarn("failed to write flood protection state", {{"error", written.error()}});
    }
}

floodState readFloodState(const std::string& file) {
    floodState state;
    auto text = fs::readFile(file);
    if (!text) return state;
    // With exceptions off, broken JSON yields a discarded value, which is_object() turns away just
    // as it does an array or a number.
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return state;
    if (auto it = parsed.find("enabled"); it != parsed.end() && it->is_boolean()) {
        state.Enabled = it->get<bool>();
    }
    if (auto it = parsed.find("rate_per_second"); it != parsed.end() && it->is_number_integer()) {
        const long long rate = it->get<long long>();
        // Compared as long long before narrowing: 3000000000 does not fit an int and reads as 60.
        state.RatePerSecond = rate <= 0 || rate > INT32_MAX ? 60 : static_cast<int>(rate);
    }
    return state;
}

}  // namespace tamrel::firewall

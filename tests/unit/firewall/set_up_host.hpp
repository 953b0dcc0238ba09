#pragma once

#include <string>
#include <vector>

#include "core/exec/recording_runner.hpp"

namespace tamrel::firewall::recorded {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A host whose table inet filter is already set up, so the base only lists its chains.
inline const std::string setUpChains =
    "table inet filter {\n"
    "\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n\t}\n"
    "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n\t}\n"
    "\tchain forward {\n\t\ttype filter hook forward priority filter; policy drop;\n\t}\n"
    "}\n";
inline const Args listChains = {"nft", "list", "chains", "inet"};
inline const Args applyScript = {"nft", "-f", "-"};
inline const Args listRuleset = {"nft", "list", "ruleset"};
inline const Args checkScript = {"nft", "-c", "-f", "-"};

inline Args listChainWithHandles(const std::string& chain) {
    return {"nft", "-a", "list", "chain", "inet", "filter", chain};
}

inline exec::RunResult failing(std::string said) {
    return exec::RunResult{.exitCode = 1, .err = std::move(said)};
}

// Answers the listings of a host that is set up; every other command succeeds silently.
inline void answerSetUpHost(exec::RecordingRunner& recorder) {
    recorder.answer(listChains, exec::RunResult{.exitCode = 0, .out = setUpChains});
    recorder.answer(listRuleset, exec::RunResult{.exitCode = 0, .out = "table inet filter {}\n"});
}

}  // namespace tamrel::firewall::recorded

#pragma once

// The one way the agent runs nft: single commands, chain and ruleset listings, and scripts on
// standard input, all through the checked runner. nft joins its arguments into one command line
// and parses that, so every argument must have passed the checks of nft_values.hpp or be fixed
// text of the agent.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::nft {

// How long the nft runs of one operation may take: the caller's stop (a request's hang-up) and
// deadline. The default runs until nft ends.
struct Call {
    std::stop_token stop{};
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// A chain of the agent's table ("inet filter" unless given otherwise).
struct Chain {
    std::string_view name;
    std::string_view family = "inet";
    std::string_view table = "filter";
};

// One rule of a chain: its match and verdict words (each one nft argument) and the comment that
// identifies it there (without quotes; none when empty).
struct Rule {
    Chain chain;
    std::vector<std::string> words;
    std::string_view comment{};
};

// Runs "nft <args>" under `call`.
exec::CheckedRun run(std::vector<std::string> args, const Call& call = {},
                     exec::Capture capture = exec::Capture::combined);

// The listing of one chain ("nft [-a] list chain <family> <table> <chain>"), standard error apart.
exec::CheckedRun listChain(const Chain& chain, bool withHandles, const Call& call = {});

// The listing of every chain of `family` ("nft list chains <family>").
exec::CheckedRun listChains(std::string_view family, const Call& call = {});

// The host's whole live ruleset ("nft list ruleset").
exec::CheckedRun listRuleset(const Call& call = {});
// The command line of listRuleset, for a caller that runs its read-only queries through its own
// bounded runner.
std::vector<std::string> listRulesetCommand();

// Adds `chain` with `definition` ("{ type filter hook … }", fixed text of the agent): "nft add
// chain <family> <table> <chain> <definition>", output and error captured together.
exec::CheckedRun addChain(const Chain& chain, std::string_view definition, const Call& call = {});

// The arguments that append `rule` to its chain: "add rule <family> <table> <chain> <words…>
// [comment "<comment>"]".
std::vector<std::string> addRuleArgs(const Rule& rule);

// Appends `rule` to its chain, standard error apart.
exec::CheckedRun addRule(const Rule& rule, const Call& call = {});

// Deletes the rule with `handle` from `chain`, standard error apart.
exec::CheckedRun deleteRule(const Chain& chain, long long handle, const Call& call = {});

// One run of "nft -f -" with the script on standard input, standard error captured.
exec::CheckedRun runScript(std::string_view script, const Call& call = {});

// "nft -c -f -": checks the script without applying it.
exec::CheckedRun checkScript(std::string_view script, const Call& call = {});

// Applies a multi-line script in one run of nft, as one transaction: a script that fails changes
// nothing. Fails with "nft -f: <why>: <what nft said>".
Result<void> applyScript(std::string_view script, const Call& call = {});

// The number after "# handle " in one line of a listing made with -a; 0 when there is none.
long handleOf(std::string_view line);

}  // namespace tamrel::nft

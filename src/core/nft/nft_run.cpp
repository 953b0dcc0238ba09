/*
 * Builds nft command lines and hands them to the checked runner. Single commands go through run,
 * which puts the program name in front; scripts go through runWithInput, which feeds them to
 * standard input. Both pass on the caller's deadline and stop from Call. Except for applyScript,
 * which turns a failed run into an error text, the functions that run nft return the CheckedRun
 * for the caller to judge.
 */
#include "core/nft/nft_run.hpp"

#include <cstdio>

#include "core/nft/nft_values.hpp"

namespace tamrel::nft {

namespace {

// Unlike run, this takes the whole command line, so `args` must already begin with "nft".
exec::CheckedRun runWithInput(std::vector<std::string> args, std::string_view script,
                              const Call& call) {
    return exec::runChecked(std::move(args), {.input = std::string(script),
                                              .capture = exec::Capture::stderrOnly,
                                              .deadline = call.deadline,
                                              .stop = call.stop});
}

}  // namespace

exec::CheckedRun run(std::vector<std::string> args, const Call& call, exec::Capture capture) {
    args.insert(args.begin(), "nft");
    return exec::runChecked(std::move(args),
                            {.capture = capture, .deadline = call.deadline, .stop = call.stop});
}

exec::CheckedRun listChain(const Chain& chain, bool withHandles, const Call& call) {
    std::vector<std::string> args = {"list", "chain", std::string(chain.family),
                                     std::string(chain.table), std::string(chain.name)};
    // The option goes before the command words, and run then puts the program in front of it: "nft
    // -a list chain inet filter input".
    if (withHandles) args.insert(args.begin(), "-a");
    return run(std::move(args), call, exec::Capture::separate);
}

exec::CheckedRun listChains(std::string_view family, const Call& call) {
    return run({"list", "chains", std::string(family)}, call, exec::Capture::separate);
}

exec::CheckedRun listRuleset(const Call& call) {
    return run({"list", "ruleset"}, call, exec::Capture::separate);
}

std::vector<std::string> listRulesetCommand() {
    return {"nft", "list", "ruleset"};
}

exec::CheckedRun addChain(const Chain& chain, std::string_view definition, const Call& call) {
    return run({"add", "chain", std::string(chain.family), std::string(chain.table),
                std::string(chain.name), std::string(definition)},
               call);
}

std::vector<std::string> addRuleArgs(const Rule& rule) {
    std::vector<std::string> args = {"add", "rule", std::string(rule.chain.family),
                                     std::string(rule.chain.table), std::string(rule.chain.name)};
    args.insert(args.end(), rule.words.begin(), rule.words.end());
    // The comment follows the verdict, as nft's grammar wants it: the words tcp, dport, 22, accept
    // with the comment ssh end in `tcp dport 22 accept comment "ssh"`. The text is quoted but not
    // checked here, so it must have passed checkNftComment.
    if (!rule.comment.empty()) {
        args.push_back("comment");
        args.push_back(quotedComment(rule.comment));
    }
    return args;
}

exec::CheckedRun addRule(const Rule& rule, const Call& call) {
    return run(addRuleArgs(rule), call, exec::Capture::separate);
}

exec::CheckedRun deleteRule(const Chain& chain, long long handle, const Call& call) {
    return run({"delete", "rule", std::string(chain.family), std::string(chain.table),
                std::string(chain.name), "handle", std::to_string(handle)},
               call, exec::Capture::separate);
}

exec::CheckedRun runScript(std::string_view script, const Call& call) {
    return runWithInput({"nft", "-f", "-"}, script, call);
}

exec::CheckedRun checkScript(std::string_view script, const Call& call) {
    return runWithInput({"nft", "-c", "-f", "-"}, script, call);
}

Result<void> applyScript(std::string_view script, const Call& call) {
    exec::CheckedRun applied = runScript(script, call);
    if (!applied.ok()) return std::unexpected(applied.errorAs("nft -f"));
    return {};
}

long handleOf(std::string_view line) {
    size_t at = line.find("# handle ");
    if (at == std::string_view::npos) return 0;
    long handle = 0;
    // sscanf needs text that ends in a null character, which a view into a longer listing does not
    // give, hence the copy.
    std::string rest(line.substr(at));
    if (std::sscanf(rest.c_str(), "# handle %ld", &handle) != 1) return 0;
    return handle;
}

}  // namespace tamrel::nft

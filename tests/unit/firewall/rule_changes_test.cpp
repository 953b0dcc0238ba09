/*
 * Adds, updates and deletes firewall rules against recorded commands and checks the answer, the
 * nft calls in their order and the saved ruleset file. Each test creates a RecordingRunner and
 * primes it with answerSetUpHost before the first change, because the listings must already have
 * answers. An add lists the chains, applies a script, then lists the live ruleset, has nft check
 * it and saves it. An update deletes the old rule between applying and saving. The fixture's
 * context points the save at a temporary directory.
 */
#include "firewall/rule_changes.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"
#include "unit/firewall/set_up_host.hpp"

namespace tamrel::firewall {
namespace {

using namespace recorded;

class RuleChanges : public ::testing::Test {
  protected:
    RuleChangeContext context() const { return {.cfg = cfg, .rulesetFile = rulesetFile}; }
    // The placeholder keeps a file that was never written apart from one that was saved empty.
    std::string saved() const { return fs::readFile(rulesetFile).value_or("<none>"); }

    test::TempDir dir;
    // Members are initialised in the order of their declaration, so dir has to stay above the path
    // built from it.
    const std::string rulesetFile = dir.path() + "/nftables.conf";
    Config cfg;
};

TEST_F(RuleChanges, ABlockOfTwoFamiliesGoesInAsOneTransactionAndIsSaved) {
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);
    addRuleRequest request{.Chain = "INPUT",
                           .Protocol = "tcp",
                           .Ports = {443, 80, 443},
                           .Action = "drop",
                           .Source = "203.0.113.5; 2001:db8::/32",
                           .Comment = "bad \"bots\""};
    RuleChangeOutcome outcome = addFirewallRule(request, context());

    EXPECT_EQ(outcome.status, 201);
    EXPECT_EQ(outcome.message, "Firewall rule added successfully");
    // The answer repeats source and comment as they were sent, but the chain in lower case. The
    // request set only Ports, and "port" carries the first of them, 443.
    EXPECT_EQ(outcome.data, (Json{{"chain", "input"},
                                  {"protocol", "tcp"},
                                  {"port", 443},
                                  {"action", "drop"},
                                  {"source", "203.0.113.5; 2001:db8::/32"},
                                  {"comment", "bad \"bots\""}}));
    EXPECT_EQ(recorder.calls(), (Calls{listChains, applyScript, listRuleset, checkScript}));
    // Index 1 is the input of the second call, applyScript. Both families travel in one script,
    // which nft applies as a whole or not at all. The repeated 443 is dropped, and the inner
    // quotes are removed from the comment because they would end the nft string early.
    EXPECT_EQ(recorder.inputs()[1],
              "insert rule inet filter input ip saddr 203.0.113.5 tcp dport { 443, 80 } drop "
              "comment \"bad bots\"\n"
              "insert rule inet filter input ip6 saddr 2001:db8::/32 tcp dport { 443, 80 } drop "
              "comment \"bad bots\"\n");
    // The saved file puts "flush ruleset" before the listing, so loading it replaces the live
    // rules instead of adding to them.
    EXPECT_EQ(saved(), "#!/usr/sbin/nft -f\nflush ruleset\n\ntable inet filter {}\n");
}

// Every failure answers with what went wrong and saves nothing that is not live.
TEST_F(RuleChanges, RefusalsAndFailures) {
    struct Case {
        const char* name;
        Args failingPrefix;  // empty: every command succeeds
        addRuleRequest rule;
        long long handle;  // for an update; -2: the rule is added instead
        int status;
        std::string error;
        std::string message;
        Calls calls;
        bool savedAfter;
    };
    const addRuleRequest good{
        .Chain = "input", .Protocol = "tcp", .Port = 8080, .Action = "accept", .Source = ""};
    addRuleRequest badSource = good;
    // The source is split at blanks and semicolons, so the first piece is a valid address and
    // "accept" is the piece the message names.
    badSource.Source = "203.0.113.5 accept; add table inet evil";
    addRuleRequest badChain = good;
    badChain.Chain = "prerouting";
    const Args deleteOld = {"nft", "delete", "rule", "inet", "filter", "input", "handle", "7"};

    // A request refused by the checks runs no command, hence the empty call lists. A failed save
    // still answers 200, since the rule is live, and the error field tells that it was not
    // persisted. If the old rule cannot be deleted, the answer is 500 and the sequence ends before
    // the save, with the new rule already live.
    const Case cases[] = {
        {"bad source",
         {},
         badSource,
         -2,
         400,
         "invalid source",
         "Source must be a valid IP address or CIDR: invalid IP address: accept",
         {},
         false},
        {"bad chain",
         {},
         badChain,
         -2,
         400,
         "invalid rule",
         "Chain must be one of: input, output, forward",
         {},
         false},
        {"negative handle",
         {},
         good,
         -1,
         400,
         "invalid handle",
         "Handle must be a non-negative integer",
         {},
         false},
        {"nft refuses the rule",
         applyScript,
         good,
         -2,
         500,
         "nft add rule: no such table",
         "Failed to add firewall rule",
         {listChains, applyScript},
         false},
        {"the save is refused",
         checkScript,
         good,
         -2,
         200,
         "rule added but failed to persist: check ruleset: exit status 1: no such table",
         "Rule added but persistence failed",
         {listChains, applyScript, listRuleset, checkScript},
         false},
        {"the old rule stays",
         deleteOld,
         good,
         7,
         500,
         "nft delete rule: no such table",
         "New rule added, but the old rule could not be removed",
         {listChains, applyScript, deleteOld},
         false},
        {"an update",
         {},
         good,
         7,
         200,
         "",
         "Firewall rule updated successfully",
         {listChains, applyScript, deleteOld, listRuleset, checkScript},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        answerSetUpHost(recorder);
        // Commands that begin with these words now fail with exit code 1. The expected errors lack
        // the newline at the end of this text, so it must be trimmed on the way.
        if (!c.failingPrefix.empty()) recorder.answer(c.failingPrefix, failing("no such table\n"));
        // The cases share one directory, so a file saved by an earlier case would falsify
        // savedAfter.
        std::filesystem::remove(rulesetFile);

        // -2 marks an add because -1 is needed as a real input for the negative handle case.
        RuleChangeOutcome outcome =
            c.handle == -2 ? addFirewallRule(c.rule, context())
                           : updateFirewallRule(updateRuleRequest{c.rule, c.handle}, context());

        EXPECT_EQ(outcome.status, c.status);
        // Without an error the field is JSON null, not an empty string.
        EXPECT_EQ(outcome.error, c.error.empty() ? Json(nullptr) : Json(c.error));
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(recorder.calls(), c.calls);
        EXPECT_EQ(std::filesystem::exists(rulesetFile), c.savedAfter);
    }
}

TEST_F(RuleChanges, DeleteChecksTheChainAndHandleBeforeAnythingRuns) {
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);
    EXPECT_EQ(deleteFirewallRule({.Handle = 3, .Chain = "nat"}, context()).status, 400);
    EXPECT_EQ(deleteFirewallRule({.Handle = -1, .Chain = "input"}, context()).status, 400);
    // Both refusals must come before the first command, so the recorder is still empty here.
    EXPECT_TRUE(recorder.calls().empty());

    // The chain is lower-cased before it reaches nft. Unlike an add, a delete does not list the
    // chains first; it goes straight to the delete and then saves.
    RuleChangeOutcome outcome = deleteFirewallRule({.Handle = 3, .Chain = "Output"}, context());
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.message, "Firewall rule deleted successfully");
    EXPECT_EQ(recorder.calls(),
              (Calls{{"nft", "delete", "rule", "inet", "filter", "output", "handle", "3"},
                     listRuleset,
                     checkScript}));
}

}  // namespace
}  // namespace tamrel::firewall

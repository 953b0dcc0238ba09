/*
 * Switches flood protection on and off against recorded nft runs and real files in a temporary
 * directory. A change goes to nft as one script that removes the old rules and sets and, when
 * switching on, adds new ones. Only after nft accepts it are the ruleset and the setting written,
 * so a refusal leaves both files as they were.
 */
#include "firewall/flood_protection.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"
#include "unit/firewall/set_up_host.hpp"

namespace tamrel::firewall {
namespace {

using namespace recorded;

// A flood rule as nft lists it, with an old rate of 20 and the handle by which it has to be
// deleted.
const std::string floodRuleLine =
    "\t\tct state new tcp dport { 21, 22, 25, 80, 443 } add @tamrel_flood4 { ip saddr limit rate "
    "over 20/second burst 20 packets } drop comment \"Flood-Protection - Verbindungsrate pro "
    "Quell-IP begrenzt\" # handle 12\n";
// A rule of another kind in the same chain, whose handle 7 must not turn up in the script.
const std::string otherRuleLine = "\t\ttcp dport 22 accept comment \"SSH\" # handle 7\n";

// Deleting a set that does not exist fails in nft, while adding one that exists with the same
// definition does not. Adding first therefore makes the delete work whether or not the set was
// there.
const std::string setsAgain =
    "add set inet filter tamrel_flood4 { type ipv4_addr; flags dynamic,timeout; timeout 60s; }\n"
    "delete set inet filter tamrel_flood4\n"
    "add set inet filter tamrel_flood6 { type ipv6_addr; flags dynamic,timeout; timeout 60s; }\n"
    "delete set inet filter tamrel_flood6\n";

class FloodProtection : public ::testing::Test {
  protected:
    FloodContext context() const {
        return {.cfg = cfg, .stateFile = stateFile, .rulesetFile = rulesetFile};
    }
    // The marker tells a file that cannot be read from an empty one.
    static std::string text(const std::string& file) {
        return fs::readFile(file).value_or("<none>");
    }

    tamrel::test::TempDir dir;
    // Both paths are built from dir, so dir has to be declared before them.
    const std::string stateFile = dir.path() + "/tamrel/floodprotection.json";
    const std::string rulesetFile = dir.path() + "/nftables.conf";
    Config cfg;
};

TEST_F(FloodProtection, OnReplacesTheOldRulesInOneScriptThenSavesRulesetAndSetting) {
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);
    recorder.answer(listChainWithHandles("input"),
                    exec::RunResult{.exitCode = 0, .out = otherRuleLine + floodRuleLine});

    auto state = setFloodProtection({.Enabled = true, .RatePerSecond = 0}, context());

    ASSERT_TRUE(state) << state.error().text();
    EXPECT_TRUE(state->Enabled);
    // The requested rate of 0 is replaced by 60, and that value goes into the rules, the answer
    // and the stored setting alike.
    EXPECT_EQ(state->RatePerSecond, 60);
    EXPECT_EQ(recorder.calls(), (Calls{listChains, listChainWithHandles("input"), applyScript,
                                       listRuleset, checkScript}));
    const std::string rule =
        " { ip saddr limit rate over 60/second burst 60 packets } drop comment \"Flood-Protection "
        "- Verbindungsrate pro Quell-IP begrenzt\"\n";
    // Inputs line up with calls, so index 2 is the script of the third run. The old rule goes
    // first because nft refuses to delete a set that a rule still uses, and the sets are added
    // before the rules that name them. Insert places the new rules at the head of the chain, ahead
    // of rules that accept.
    EXPECT_EQ(recorder.inputs()[2],
              "delete rule inet filter input handle 12\n" + setsAgain +
                  "add set inet filter tamrel_flood4 { type ipv4_addr; flags dynamic,timeout; "
                  "timeout 60s; }\n"
                  "add set inet filter tamrel_flood6 { type ipv6_addr; flags dynamic,timeout; "
                  "timeout 60s; }\n"
                  "insert rule inet filter input ct state new tcp dport { 22, 21, 25, 80, 443 } "
                  "add @tamrel_flood4" +
                  rule +
                  "insert rule inet filter input ct state new tcp dport { 22, 21, 25, 80, 443 } "
                  "add @tamrel_flood6 { ip6" +
                  rule.substr(rule.find(" saddr")));
    EXPECT_EQ(text(stateFile), R"({"enabled":true,"rate_per_second":60})");
    EXPECT_NE(text(rulesetFile), "<none>");
}

TEST_F(FloodProtection, OffOnlyRemovesAndARefusedScriptKeepsTheStoredSetting) {
    writeFloodState(true, 20, stateFile);
    {
        exec::RecordingRunner recorder;
        answerSetUpHost(recorder);
        recorder.answer(applyScript, failing("Error: No such file or directory\n"));

        auto refused = setFloodProtection({.Enabled = false}, context());

        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  "apply flood protection: nft -f: exit status 1: Error: No such file or "
                  "directory");
        // No flood rule is listed on this host, so the script holds no rule deletion, and
        // switching off adds nothing after removing the sets.
        EXPECT_EQ(recorder.inputs()[2], setsAgain);
        EXPECT_EQ(text(stateFile), R"({"enabled":true,"rate_per_second":20})");
        EXPECT_EQ(text(rulesetFile), "<none>");
    }
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);
    auto off = setFloodProtection({.Enabled = false, .RatePerSecond = -4}, context());
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_FALSE(off->Enabled);
    // The rate of -4 is replaced by 60 even when switching off; the 20 stored before is not kept.
    EXPECT_EQ(text(stateFile), R"({"enabled":false,"rate_per_second":60})");
}

}  // namespace
}  // namespace tamrel::firewall

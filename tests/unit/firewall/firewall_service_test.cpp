/*
 * Checks the firewall rule listing and the service switch against recorded commands. The listing
 * asks nft for one chain after another and joins the parsed rules; the switch runs systemctl.
 * Answers have to be set on the recorder before the call under test.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "firewall/firewall_switch.hpp"
#include "firewall/rule_listing.hpp"
#include "unit/firewall/set_up_host.hpp"

namespace tamrel::firewall {
namespace {

using namespace recorded;

TEST(FirewallRuleListing, InputMustListAndTheOtherChainsOnlyAddWhatTheyHave) {
    exec::RecordingRunner recorder;
    recorder.answer(listChainWithHandles("input"),
                    exec::RunResult{.exitCode = 0,
                                    .out = "\t\ttcp dport 22 accept comment \"SSH\" # handle 7\n"});
    // A host may lack this chain, so its failure must add no rules and leave the listing
    // successful.
    recorder.answer(listChainWithHandles("output"), failing("Error: No such file or directory\n"));
    recorder.answer(
        listChainWithHandles("forward"),
        exec::RunResult{.exitCode = 0, .out = "\t\tip saddr 192.0.2.1 drop # handle 9\n"});

    auto rules = listFirewallRules({});

    ASSERT_TRUE(rules) << rules.error().text();
    EXPECT_EQ(recorder.calls(),
              (Calls{listChainWithHandles("input"), listChainWithHandles("output"),
                     listChainWithHandles("forward")}));
    // Rules keep the order in which the chains were asked: input's handle 7 first, then forward's
    // rule, with nothing from output between them.
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].Chain, "input");
    EXPECT_EQ((*rules)[0].Handle, 7);
    EXPECT_EQ((*rules)[1].Chain, "forward");
    EXPECT_EQ((*rules)[1].Source, "192.0.2.1");
}

TEST(FirewallRuleListing, AnInputChainThatCannotBeListedFailsTheListing) {
    exec::RecordingRunner recorder;
    recorder.answer(listChainWithHandles("input"), failing("Error: No such file or directory\n"));
    auto rules = listFirewallRules({});
    ASSERT_FALSE(rules);
    // The listing stops at the input chain; output and forward are not asked once it has failed.
    EXPECT_EQ(recorder.calls(), Calls{listChainWithHandles("input")});
}

TEST(FirewallSwitch, StartsOrStopsTheServiceAndSaysWhySystemctlFailed) {
    {
        exec::RecordingRunner recorder;
        ASSERT_TRUE(switchFirewall(true));
        EXPECT_EQ(recorder.calls(), (Calls{{"systemctl", "start", "nftables"}}));
    }
    exec::RecordingRunner recorder;
    // The answer is set for the first two words and also serves the longer call that names the
    // unit.
    recorder.answer({"systemctl", "stop"},
                    exec::RunResult{.exitCode = 5, .out = "Unit nftables.service not loaded.\n"});
    auto stopped = switchFirewall(false);
    ASSERT_FALSE(stopped);
    // The reason is what systemctl printed, with the line end trimmed; the exit status 5 is not
    // mentioned.
    EXPECT_EQ(stopped.error().text(), "systemctl stop nftables: Unit nftables.service not loaded.");
}

}  // namespace
}  // namespace tamrel::firewall

// GeoIP settings applied and refreshed: the nft runs, the caller's own way in, the saved state
// and the refresh units. No country is chosen, so no list is fetched.
#include "firewall/geoip/geo_block.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"
#include "unit/firewall/set_up_host.hpp"

namespace tamrel::firewall {
namespace {

using namespace recorded;

const Args daemonReload = {"systemctl", "daemon-reload"};
// This has to follow the daemon-reload, or systemd would not yet know the newly written unit. With
// --now the timer is also started at once.
const Args enableTimer = {"systemctl", "enable", "--now", "tamrel-geoip-refresh.timer"};

// Gives each test its own directory for the state, ruleset and unit files, so that no test writes
// to the host's own.
class GeoBlock : public ::testing::Test {
  protected:
    // The port reappears in the address that the refresh service calls.
    GeoBlock() { cfg.agentPort = "8443"; }

    static std::string text(const std::string& file) {
        return fs::readFile(file).value_or("<none>");
    }
    // The elements the apply's script put into one set, or "" when none.
    static std::string elements(const std::string& script, const std::string& set) {
        const std::string head = "add element inet filter " + set + " { ";
        const auto at = script.find(head);
        if (at == std::string::npos) return "";
        const auto from = at + head.size();
        return script.substr(from, script.find(" }", from) - from);
    }

    tamrel::test::TempDir dir;
    // The paths are built from dir, so dir has to be declared before this member.
    const GeoFiles files{.stateFile = dir / "tamrel/geoblock.json",
                         .rulesetFile = dir / "nftables.conf",
                         .refreshService = dir / "refresh.service",
                         .refreshTimer = dir / "refresh.timer"};
    Config cfg;
};

TEST_F(GeoBlock, SetAddsARemoteCallerButNoLoopbackOneThenSavesAndInstallsTheTimer) {
    struct Case {
        std::string caller;
        std::string allowedV4;
    };
    // A remote caller is added so that the new rules do not lock it out. The loopback and the
    // empty caller add nothing. The passes share one directory, so the second also shows that the
    // address saved by the first is replaced, not merged.
    for (const Case& c : {Case{"203.0.113.9", "192.0.2.7, 203.0.113.9"},
                          Case{"127.0.0.1", "192.0.2.7"}, Case{"", "192.0.2.7"}}) {
        SCOPED_TRACE(c.caller);
        exec::RecordingRunner recorder;
        answerSetUpHost(recorder);
        // The entry that is no address is dropped without failing the request. The custom bot's
        // source is a plain range, so it goes straight into the set.
        const geoBlockRequest request{.AllowIPs = {"192.0.2.7", "not an address"},
                                      .Mode = "allow",
                                      .CustomBots = {{"lab", "198.51.100.0/24"}}};

        auto applied = setGeoBlock(cfg, request, c.caller, {}, files);

        ASSERT_TRUE(applied) << applied.error().text();
        // The script is applied before the ruleset is listed and checked, and systemd is told of
        // the timer last.
        EXPECT_EQ(recorder.calls(), (Calls{listChains, listChainWithHandles("input"), applyScript,
                                           listRuleset, checkScript, daemonReload, enableTimer}));
        const std::string script = recorder.inputs()[2];
        EXPECT_EQ(elements(script, "geoallow"), c.allowedV4);
        EXPECT_EQ(elements(script, "geobots"), "198.51.100.0/24");
        EXPECT_EQ(applied->state.Mode, "allow");
        // The request does not mention ACME, and the result is that it is allowed.
        EXPECT_TRUE(applied->state.AllowACME);
        // Reading the file back shows that the saved addresses are the ones reported to the
        // caller.
        EXPECT_EQ(readGeoState(files.stateFile).AllowIPs, applied->state.AllowIPs);
        EXPECT_NE(text(files.refreshService).find("https://localhost:8443/"), std::string::npos);
        EXPECT_NE(text(files.refreshTimer), "<none>");
    }
}

TEST_F(GeoBlock, ARefusedScriptKeepsTheStoredSettingsAndInstallsNoTimer) {
    const std::string before = R"({"countries":[],"allow_ips":["192.0.2.1"],"mode":"block"})";
    dir.write("tamrel/geoblock.json", before);
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);
    recorder.answer(applyScript, failing("Error: Could not process rule\n"));

    auto applied = setGeoBlock(cfg, {.AllowIPs = {"192.0.2.9"}}, "203.0.113.9", {}, files);

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "nft -f: exit status 1: Error: Could not process rule");
    // The run ends at the refused script: no ruleset is listed for saving and systemctl is not
    // called.
    EXPECT_EQ(recorder.calls(), (Calls{listChains, listChainWithHandles("input"), applyScript}));
    // The file is compared as text, so even rewriting the same settings in another form would
    // fail.
    EXPECT_EQ(text(files.stateFile), before);
    EXPECT_EQ(text(files.refreshService), "<none>");
}

TEST_F(GeoBlock, RefreshAppliesTheStoredSettingsAsReadWithoutAnyCaller) {
    dir.write("tamrel/geoblock.json",
              R"({"countries":[],"allow_ips":["192.0.2.1"],"mode":"allow","allow_acme":false})");
    exec::RecordingRunner recorder;
    answerSetUpHost(recorder);

    auto applied = refreshGeoBlock(cfg, {}, files);

    ASSERT_TRUE(applied) << applied.error().text();
    // Unlike a change of settings, a refresh makes no systemctl calls; it is the job the timer's
    // service asks for.
    EXPECT_EQ(recorder.calls(), (Calls{listChains, listChainWithHandles("input"), applyScript,
                                       listRuleset, checkScript}));
    EXPECT_EQ(elements(recorder.inputs()[2], "geoallow"), "192.0.2.1");
    EXPECT_EQ(applied->state.Mode, "allow");
    // The stored false must survive the refresh and not fall back to the true that a request
    // without the field gets.
    EXPECT_FALSE(applied->state.AllowACME);
    // With no country chosen there are no ranges to count.
    EXPECT_EQ(applied->counts.v4, 0u);
    EXPECT_EQ(text(files.refreshTimer), "<none>");
}

}  // namespace
}  // namespace tamrel::firewall

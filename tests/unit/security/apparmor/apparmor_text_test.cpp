// The pure pieces of the AppArmor mode and status: the flag rewrite and the reading of the
// kernel's list of loaded profiles.
#include <gtest/gtest.h>

#include "security/apparmor/apparmor_mode.hpp"
#include "security/apparmor/apparmor_status.hpp"
#include "security/apparmor/loaded_profiles.hpp"

namespace tamrel::security::apparmor {
namespace {

// The rewrite works on the text flags=(mode) wherever it stands, so the commented line changes
// along with the profile header.
TEST(AppArmorModeText, RewriteTouchesOnlyTheSingleModeFlag) {
    const std::string complain = "profile tamrel-a flags=(complain) {\n}\n# flags=(complain)\n";
    EXPECT_EQ(rewriteProfileMode(complain, "enforce"),
              "profile tamrel-a flags=(enforce) {\n}\n# flags=(enforce)\n");
    // Going to enforce and back must give the same text, so switching modes leaves no trace in the
    // profile.
    EXPECT_EQ(rewriteProfileMode(rewriteProfileMode(complain, "enforce"), "complain"), complain);
    // Any mode but enforce means complain; a list of flags stays as it is.
    EXPECT_EQ(rewriteProfileMode("flags=(enforce)", "audit"), "flags=(complain)");
    EXPECT_EQ(rewriteProfileMode("flags=(complain,attach_disconnected)", "enforce"),
              "flags=(complain,attach_disconnected)");
}

// The input mixes trimmed, blank, nameless and modeless lines, so that each counter is shown to
// take only its own.
TEST(AppArmorStatusText, CountsTheKernelList) {
    AppArmorStatus status;
    countLoadedProfiles(
        "tamrel-alice (enforce)\n"
        "  veltrax-old (complain)  \n"
        "\n"
        "/usr/sbin/mariadbd (complain)\n"
        "man_filter (unconfined)\n"
        "lsb_release (kill)\n"
        "tamrel-nomode\n"
        " (enforce)\n"
        "tamrel-alice//null-1 (enforce)\n",
        status);
    // All lines but the blank one count, even the one without a name. The kill mode and the two
    // lines lacking a name or a mode appear in the total only: 2 + 2 + 1 = 5 of 8 have a counted
    // mode.
    EXPECT_EQ(status.total, 8);
    EXPECT_EQ(status.enforced, 2);
    EXPECT_EQ(status.complain, 2);
    EXPECT_EQ(status.unconfined, 1);
    // Both prefixes, tamrel- and veltrax-, count as the agent's own. The modeless profile is one
    // of the four but in neither mode count, hence 2 + 1 = 3.
    EXPECT_EQ(status.agentProfiles, 4);
    EXPECT_EQ(status.agentEnforced, 2);
    EXPECT_EQ(status.agentComplain, 1);
    EXPECT_EQ(status.loadedAgentProfiles,
              (std::vector<std::string>{"tamrel-alice", "veltrax-old", "tamrel-nomode",
                                        "tamrel-alice//null-1"}));

    // Counting leaves available and current_mode alone; whoever fills the status sets them
    // separately.
    status.currentMode = "complain";
    // The agent counters go out under veltrax_ keys, and clients see those names rather than the
    // fields'.
    EXPECT_EQ(dumpJson(tamrel::toJson(status)),
              R"({"available":false,"current_mode":"complain","total":8,"enforced":2,)"
              R"("complain":2,"unconfined":1,"veltrax_profiles":4,"veltrax_enforced":2,)"
              R"("veltrax_complain":1,"loaded_veltrax":["tamrel-alice","veltrax-old",)"
              R"("tamrel-nomode","tamrel-alice//null-1"]})");
    // An empty profile list and an empty kernel version drop their keys, while counters of 0 stay.
    EXPECT_EQ(dumpJson(tamrel::toJson(AppArmorStatus{.currentMode = "enforce"})),
              R"({"available":false,"current_mode":"enforce","total":0,"enforced":0,)"
              R"("complain":0,"unconfined":0,"veltrax_profiles":0,"veltrax_enforced":0,)"
              R"("veltrax_complain":0})");
    // The kernel's release stands second, after "available".
    EXPECT_EQ(dumpJson(tamrel::toJson(
                  AppArmorStatus{.available = true, .kernelVersion = "6.1.0-18-amd64"})),
              R"({"available":true,"kernel_version":"6.1.0-18-amd64","current_mode":"",)"
              R"("total":0,"enforced":0,"complain":0,"unconfined":0,"veltrax_profiles":0,)"
              R"("veltrax_enforced":0,"veltrax_complain":0})");
}

TEST(AppArmorStatusText, LoadedNamesAndOneProfilesState) {
    // In the last line the name itself has brackets: only the final bracketed word is the mode, so
    // the name is (x).
    const std::string list = "tamrel-alice//null-1 (enforce)\ntamrel-bob (complain)\n(x) (y)\n";
    EXPECT_EQ(parseLoadedProfiles(list),
              (std::set<std::string>{"tamrel-alice//null-1", "tamrel-bob", "(x)"}));
    // The name must match whole; a loaded child profile does not make its parent count as loaded.
    EXPECT_FALSE(loadedProfileState(list, "tamrel-alice").loaded);
    LoadedProfileState bob = loadedProfileState(list, "tamrel-bob");
    EXPECT_TRUE(bob.loaded);
    EXPECT_EQ(bob.mode, "complain");
}

}  // namespace
}  // namespace tamrel::security::apparmor

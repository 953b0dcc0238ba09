// The security settings answer and the unattended-upgrades switch under the recording runner.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/dpkg_installed.hpp"
#include "security/config/security_settings.hpp"
#include "security/config/unattended_upgrades.hpp"

namespace tamrel::security {
namespace {

// Whether the package is installed comes from this host's own dpkg database.
TEST(SecuritySettings, AnswerFromSshdDumpSystemctlAndTheDpkgDatabase) {
    // The recorder is not passed to the reader, so it takes effect by being alive; it has to
    // exist, with its answers set, before readSecuritySettings runs.
    exec::RecordingRunner recorder;
    recorder.answer({"sshd", "-T"},
                    exec::RunResult{.exitCode = 0,
                                    .out = "port 2222\npermitrootlogin without-password\n"
                                           "passwordauthentication no\n"});
    // An answer is found by the leading words of a call: this two-word key serves the three-word
    // call checked below.
    recorder.answer({"systemctl", "is-active"}, exec::RunResult{.exitCode = 0, .out = "active\n"});
    const std::string installed = host::isDpkgInstalled("unattended-upgrades") ? "true" : "false";
    // The reader turns without-password into prohibit-password, keeps the port as a string and
    // takes active, with its newline, as true.
    EXPECT_EQ(dumpJson(toJson(readSecuritySettings())),
              R"({"ssh_port":"2222","permit_root_login":"prohibit-password",)"
              R"("password_authentication":"no","unattended_upgrades":true,)"
              R"("unattended_installed":)" +
                  installed + "}");
    // These two calls in this order are the whole list, so the dpkg lookup does not go through the
    // runner.
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::vector<std::string>>{
                  {"sshd", "-T"}, {"systemctl", "is-active", "unattended-upgrades"}}));
}

TEST(SecuritySettings, ReloadingServiceIsNotActive) {
    exec::RecordingRunner recorder;
    recorder.answer({"sshd", "-T"}, exec::RunResult{.exitCode = 0, .out = "port 22\n"});
    // The exit code is 0, so the printed word has to decide: a check of the exit code alone would
    // call this service active.
    recorder.answer({"systemctl", "is-active"},
                    exec::RunResult{.exitCode = 0, .out = "reloading\n"});
    SecuritySettings settings = readSecuritySettings();
    EXPECT_FALSE(settings.UnattendedActive);
    // The dump names just the port, so this value and the next are the defaults.
    EXPECT_EQ(settings.PermitRootLogin, "prohibit-password");
    EXPECT_EQ(settings.PasswordAuthentication, "yes");
}

TEST(UnattendedUpgrades, SwitchCommandsAndFailureText) {
    struct Case {
        bool enabled;
        exec::RunResult answer;
        std::vector<std::string> call;
        const char* error;  // nullptr: switched
    };
    const Case cases[] = {
        {true, {.exitCode = 0}, {"systemctl", "enable", "--now", "unattended-upgrades"}, nullptr},
        {false, {.exitCode = 0}, {"systemctl", "disable", "--now", "unattended-upgrades"}, nullptr},
        {true,
         // systemctl speaks on its combined output.
         {.exitCode = 1, .out = "Unit unattended-upgrades.service not found.\n"},
         {"systemctl", "enable", "--now", "unattended-upgrades"},
         "systemctl: exit status 1: Unit unattended-upgrades.service not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        exec::RecordingRunner recorder;
        // The one-word key answers enable and disable alike, so the exact command is pinned by the
        // recorded calls and not by the answer.
        recorder.answer({"systemctl"}, c.answer);
        auto switched = switchUnattendedUpgrades(c.enabled);
        EXPECT_EQ(recorder.calls(), (std::vector<std::vector<std::string>>{c.call}));
        if (c.error == nullptr) {
            EXPECT_TRUE(switched) << switched.error().text();
        } else {
            ASSERT_FALSE(switched);
            // The expected text joins program, exit status and output, with the output's trailing
            // newline cut off.
            EXPECT_EQ(switched.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace tamrel::security

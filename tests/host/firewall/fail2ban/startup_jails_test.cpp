// The start-up jail steps against the installed fail2ban: the files they write (checked by
// fail2ban's own configuration test), when they enable, reload or restart fail2ban, and what
// they leave alone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/fail2ban/startup_jails.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string baseJail = "/etc/fail2ban/jail.d/tamrel.conf";
const std::string wpFilter = "/etc/fail2ban/filter.d/tamrel-wp-login.conf";
const std::string wpJail = "/etc/fail2ban/jail.d/tamrel-wordpress.conf";
const std::string placeholder = "/var/log/tamrel/f2b-wp-login-placeholder.log";
const std::string panelJail = "/etc/fail2ban/jail.d/tamrel-panel.local";
const std::string legacyPanelJail = "/etc/fail2ban/jail.d/tamrel-panel.conf";

// Both steps in their start-up order; returns what they logged.
std::string runSteps() {
    ::testing::internal::CaptureStdout();
    firewall::ensureFail2banJails();
    firewall::ensureWPLoginFail2banJail();
    return ::testing::internal::GetCapturedStdout();
}

class StartupJails : public ::testing::Test {
  protected:
    // A host with fail2ban installed and stopped, none of the agent's files, no injected failure.
    void SetUp() override {
        clearSystemctlFailures();
        shell("systemctl stop fail2ban");
        for (const std::string& path :
             {baseJail, wpFilter, wpJail, placeholder, panelJail, legacyPanelJail}) {
            stdfs::remove(path);
        }
    }
};

TEST_F(StartupJails, FirstRunWritesTheJailsThatFail2banAccepts) {
    size_t before = systemctlCalls().size();
    std::string log = runSteps();

    // The texts as a whole (digests of the reviewed files), and the lines that matter most.
    EXPECT_EQ(sha256Hex(fileText(baseJail)),
              "788356bd288f063f604fc798cfdd3c9c96dd5704ce3c15da8b924fbd49b649e6");
    EXPECT_EQ(sha256Hex(fileText(wpFilter)),
              "4118ca747fcef9151f663dffb9f418326e76494bf23ca429c2d3ad8e5dfdf76f");
    EXPECT_EQ(sha256Hex(fileText(wpJail)),
              "470fca49ed72e63fefba22beb49191a0195da06e97295d0259fb837d2d2d8499");
    EXPECT_THAT(fileText(baseJail), Not(HasSubstr("example.com")));
    EXPECT_THAT(fileText(baseJail), HasSubstr("\n[postfix]\nenabled      = true\n"
                                              "port         = smtp,465,submission\n"
                                              "journalmatch = _SYSTEMD_UNIT=postfix@-.service\n"));
    EXPECT_THAT(fileText(wpJail),
                HasSubstr("logpath  = /var/log/tamrel-sites/*/*.access.log\n"
                          "           /var/log/tamrel/f2b-wp-login-placeholder.log\n"));
    for (const std::string& path : {baseJail, wpFilter, wpJail, placeholder}) {
        EXPECT_EQ(modeOf(path), 0644) << path;
    }
    EXPECT_EQ(fileText(placeholder), "");
    EXPECT_EQ(modeOf("/var/log/tamrel"), 0755);
    CommandResult checked = runShell("fail2ban-client -t");
    EXPECT_EQ(checked.status, 0) << checked.output;

    // No server answers the reload here, so each step falls back to a restart.
    EXPECT_THAT(callsSince(before), ElementsAre("enable --now fail2ban", "restart fail2ban",
                                                "is-active --quiet fail2ban",
                                                "enable --now fail2ban", "restart fail2ban"));
    EXPECT_THAT(log, HasSubstr("fail2ban: reload failed, falling back to full restart"));
    EXPECT_THAT(log,
                HasSubstr("fail2ban: jails enabled — proftpd, postfix, dovecot + sshd baseline"));
    EXPECT_THAT(log,
                HasSubstr("fail2ban: wp-login jail enabled — bans wp-login.php request floods"));

    // A second start with fail2ban running only asks whether it runs.
    before = systemctlCalls().size();
    log = runSteps();
    EXPECT_THAT(callsSince(before), ElementsAre("is-active --quiet fail2ban"));
    EXPECT_EQ(log, "");
}

TEST_F(StartupJails, AnOperatorsEditIsUndoneAndTheFileKeepsItsMode) {
    runSteps();
    std::string edited = fileText(baseJail);
    edited[edited.find("maxretry = 5")] = 'M';
    std::ofstream(baseJail) << edited;
    stdfs::permissions(baseJail, stdfs::perms(0600));
    std::ofstream(placeholder) << "earlier content\n";

    size_t before = systemctlCalls().size();
    std::string log = runSteps();
    EXPECT_EQ(sha256Hex(fileText(baseJail)),
              "788356bd288f063f604fc798cfdd3c9c96dd5704ce3c15da8b924fbd49b649e6");
    EXPECT_EQ(modeOf(baseJail), 0600);
    EXPECT_EQ(fileText(placeholder), "earlier content\n");
    EXPECT_THAT(callsSince(before), ElementsAre("enable --now fail2ban", "restart fail2ban",
                                                "is-active --quiet fail2ban"));
    EXPECT_THAT(log, HasSubstr("fail2ban: jails enabled"));
}

TEST_F(StartupJails, AStoppedFail2banIsStartedByTheWordPressStepOnly) {
    runSteps();
    shell("systemctl stop fail2ban");
    size_t before = systemctlCalls().size();
    std::string log = runSteps();
    EXPECT_THAT(callsSince(before), ElementsAre("is-active --quiet fail2ban",
                                                "enable --now fail2ban", "restart fail2ban"));
    EXPECT_THAT(log, Not(HasSubstr("fail2ban: jails enabled")));
    EXPECT_THAT(log, HasSubstr("fail2ban: wp-login jail enabled"));
}

TEST_F(StartupJails, FailedStartsAndRestartsAreLoggedWithoutTheSuccessLine) {
    injectSystemctlFailure("restart fail2ban");
    std::string log = runSteps();
    EXPECT_THAT(log, HasSubstr("fail2ban: restart failed\""));
    EXPECT_THAT(log, HasSubstr("fail2ban: restart failed (wp-login jail)"));
    EXPECT_THAT(log, Not(HasSubstr("jails enabled")));
    EXPECT_THAT(log, Not(HasSubstr("wp-login jail enabled")));

    // Written files are not written again, so only the stopped fail2ban brings the next try.
    clearSystemctlFailures();
    injectSystemctlFailure("enable fail2ban");
    shell("systemctl stop fail2ban");
    log = runSteps();
    EXPECT_THAT(log, HasSubstr("fail2ban: enable+start failed (wp-login jail)"));
    EXPECT_THAT(log, Not(HasSubstr("wp-login jail enabled")));
}

// The panel's overrides of earlier versions sorted before the base file, which then switched
// their jails back on: they move to the name fail2ban reads last, and fail2ban rereads its jails.
TEST_F(StartupJails, ThePanelsOldFileMovesAfterTheBaseJails) {
    runSteps();
    const std::string overrides = "[sshd]\nenabled = false\n\n";
    std::ofstream(legacyPanelJail) << overrides;
    stdfs::permissions(legacyPanelJail, stdfs::perms(0600));
    ASSERT_THAT(runShell("fail2ban-client -d").output, HasSubstr("['add', 'sshd', "));

    size_t before = systemctlCalls().size();
    std::string log = runSteps();
    EXPECT_FALSE(stdfs::exists(legacyPanelJail));
    EXPECT_EQ(fileText(panelJail), overrides);
    EXPECT_EQ(modeOf(panelJail), 0600);
    EXPECT_THAT(runShell("fail2ban-client -d").output, Not(HasSubstr("['add', 'sshd', ")));
    EXPECT_THAT(callsSince(before), ElementsAre("enable --now fail2ban", "restart fail2ban",
                                                "is-active --quiet fail2ban"));
    EXPECT_THAT(log, HasSubstr("fail2ban: panel jail overrides now read after the base jails"));

    // Both names: the present file holds the later choices, the old one goes.
    std::ofstream(legacyPanelJail) << "[sshd]\nenabled = true\n";
    runSteps();
    EXPECT_FALSE(stdfs::exists(legacyPanelJail));
    EXPECT_EQ(fileText(panelJail), overrides);

    // Nothing left to move: a start changes nothing.
    before = systemctlCalls().size();
    EXPECT_EQ(runSteps(), "");
    EXPECT_THAT(callsSince(before), ElementsAre("is-active --quiet fail2ban"));
}

TEST_F(StartupJails, WithoutFail2banNothingIsWrittenOrLogged) {
    stdfs::remove_all("/var/log/tamrel");
    size_t before = systemctlCalls().size();

    shell("mv /etc/fail2ban/jail.d /etc/fail2ban/jail.d.away");
    std::string log = runSteps();
    shell("mv /etc/fail2ban/jail.d.away /etc/fail2ban/jail.d");

    // fail2ban-client off the search path.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    log += runSteps();
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(log, "");
    EXPECT_THAT(callsSince(before), IsEmpty());
    EXPECT_FALSE(stdfs::exists(wpFilter));
    EXPECT_FALSE(stdfs::exists(baseJail));
    EXPECT_FALSE(stdfs::exists(wpJail));
    EXPECT_FALSE(stdfs::exists("/var/log/tamrel"));
}

}  // namespace
}  // namespace tamrel::test

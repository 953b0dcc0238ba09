// The unattended-upgrades snippets: written by the start-up tasks on Debian only and only when
// they differ, read back by the real apt-config; the security catch-up's steps recorded by the
// sandbox's apt-get, unattended-upgrade and dpkg; the two opt-in snippets through their routes.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/background/background_threads.hpp"
#include "core/config/config.hpp"
#include "core/wait/wait_until.hpp"
#include "roles/updates/auto_update_snippets.hpp"
#include "roles/updates/security_catchup.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// APT reads this directory in the order of the names, so the leading numbers fix the sequence. 52,
// 53 and 54 are written when the agent starts; 51 and 56 appear and vanish through their routes.
const char* const snippet52 = "/etc/apt/apt.conf.d/52tamrel-security-updates";
const char* const snippet53 = "/etc/apt/apt.conf.d/53tamrel-panel-updates";
const char* const snippet54 = "/etc/apt/apt.conf.d/54tamrel-releaseinfo";
const char* const snippet51 = "/etc/apt/apt.conf.d/51tamrel-auto-updates";
const char* const snippet56 = "/etc/apt/apt.conf.d/56tamrel-php-autopatch";

// Snippets are reached in two ways here: through the agent, which got its environment from
// startAgent(), and by calling the roles functions directly, which see the switches set with
// setenv in the test and start their catch-up in the test's own process.
class AutoUpdatesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The last word of the source line, "testing", is the component that the panel snippet is
        // expected to name.
        shell(
            "install -D -m 0644 /dev/null /etc/apt/sources.list.d/tamrel.list && echo 'deb "
            "[signed-by=/etc/apt/keyrings/tamrel-gitea.asc] https://pkg.example/debian trixie "
            "testing' >/etc/apt/sources.list.d/tamrel.list");
        // A host without the snippets, which the agent's start writes.
        shell(fmt::format("rm -f {} {} {}", snippet52, snippet53, snippet54));
        startAgent({.env = {{"PANEL_REPOSITORY_URL", "https://pkg.example/debian"},
                            {"PHP_REPOSITORY_HOST", "php.example"},
                            {"TAMREL_AUTO_SECURITY", std::nullopt},
                            {"TAMREL_SECURITY_CATCHUP", std::nullopt},
                            {"TAMREL_AUTO_UPDATE", std::nullopt}}});
    }

    void TearDown() override {
        // Variables and background tasks belong to the process: a switch left set would steer the
        // next test, and a catch-up left over would make catchUpRunning() true there.
        for (const char* name : {"TAMREL_AUTO_SECURITY", "TAMREL_SECURITY_CATCHUP"}) {
            ::unsetenv(name);
        }
        background::stopAll();
    }

    // The same repository URL as the agent was started with, so a direct call arrives at the text
    // the agent has already written.
    static Config config() {
        Config cfg;
        cfg.panelRepositoryURL = "https://pkg.example/debian";
        return cfg;
    }

    static std::string aptConfig() { return runShell("apt-config dump").output; }

    // A catch-up that is still sitting out its delay counts as running, so a test can see that one
    // was started without waiting for its steps.
    static bool catchUpRunning() {
        auto names = background::running();
        return std::ranges::find(names, "security-catch-up") != names.end();
    }
};

TEST_F(AutoUpdatesTest, StartWritesTheThreeSnippetsThatAptReads) {
    for (const char* path : {snippet52, snippet53, snippet54}) {
        EXPECT_EQ(modeOf(path), 0644) << path;
    }
    EXPECT_EQ(fileText(snippet52), roles::securityUpdatesSnippet);
    EXPECT_EQ(fileText(snippet53), roles::panelUpdatesSnippet("testing", "pkg.example"));
    // The dump is what APT has parsed and merged from all its files, so a match proves that the
    // snippet is valid and in effect, which its text alone would not.
    const std::string dump = aptConfig();
    EXPECT_THAT(dump, HasSubstr("Unattended-Upgrade::Origins-Pattern:: "
                                "\"origin=Debian,label=Debian-Security\";"));
    EXPECT_THAT(dump, HasSubstr("Unattended-Upgrade::Origins-Pattern:: "
                                "\"site=pkg.example,component=testing\";"));
    EXPECT_THAT(dump, HasSubstr("DPkg::Options:: \"--force-confold\";"));
    EXPECT_THAT(dump, HasSubstr("Acquire::AllowReleaseInfoChange::Label \"true\";"));
    EXPECT_TRUE(agent->waitForLog("security catch-up scheduled (background, 90s delay)"));
    EXPECT_THAT(systemctlCalls(), Contains("enable --now unattended-upgrades"));
}

TEST_F(AutoUpdatesTest, UnchangedSnippetsAreLeftAloneAndSwitchesHold) {
    struct stat before {};
    ::stat(snippet52, &before);
    roles::EnsureSecurityAutoUpdates(config());
    roles::EnsureTamrelAutoUpdates(config());
    roles::EnsureAptReleaseInfoTolerance(config());
    struct stat after {};
    ::stat(snippet52, &after);
    // An atomic write puts a new file with a new inode in place, so an equal inode shows that
    // nothing was written; equal content would not.
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged snippet is not written again";
    EXPECT_FALSE(catchUpRunning()) << "no catch-up without a new snippet";

    // With the file gone a write would be due, so only the switch can prevent it. The value " OFF
    // " shows that blanks and case are ignored.
    std::filesystem::remove(snippet52);
    ::setenv("TAMREL_AUTO_SECURITY", " OFF ", 1);
    roles::EnsureSecurityAutoUpdates(config());
    EXPECT_FALSE(std::filesystem::exists(snippet52));
    EXPECT_FALSE(catchUpRunning());

    ::unsetenv("TAMREL_AUTO_SECURITY");
    ::setenv("TAMREL_SECURITY_CATCHUP", "off", 1);
    // This switch holds back the catch-up alone; the snippet itself is still written.
    roles::EnsureSecurityAutoUpdates(config());
    EXPECT_EQ(fileText(snippet52), roles::securityUpdatesSnippet);
    EXPECT_FALSE(catchUpRunning());

    // A hand edit is undone, and then the catch-up is due again.
    ::unsetenv("TAMREL_SECURITY_CATCHUP");
    shell(std::string("echo '// edited' >>") + snippet52);
    roles::EnsureSecurityAutoUpdates(config());
    EXPECT_EQ(fileText(snippet52), roles::securityUpdatesSnippet);
    EXPECT_TRUE(catchUpRunning());
}

TEST_F(AutoUpdatesTest, NothingIsWrittenOffDebian) {
    // ID_LIKE still says debian, so only ID may decide. The copy follows a possible symlink to
    // save the content, and the removal comes before the write so that the text does not go
    // through the link into its target.
    shell(
        "cp -L /etc/os-release /tmp/os-release.debian && rm -f /etc/os-release && printf "
        "'ID=ubuntu\\nID_LIKE=debian\\nVERSION_CODENAME=noble\\n' >/etc/os-release");
    shell(std::string("rm -f ") + snippet52 + " " + snippet53 + " " + snippet54);
    roles::EnsureSecurityAutoUpdates(config());
    roles::EnsureTamrelAutoUpdates(config());
    roles::EnsureAptReleaseInfoTolerance(config());
    // Put back before the checks, so that later tests find a Debian host again.
    shell("cp /tmp/os-release.debian /etc/os-release");
    for (const char* path : {snippet52, snippet53, snippet54}) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_FALSE(catchUpRunning());
}

TEST_F(AutoUpdatesTest, CatchUpRunsUpdateUpgradeAndConfigureInOrderPastFailures) {
    shell(
        "rm -f /run/sandbox/apt-get.log /run/sandbox/dpkg.log "
        "/run/sandbox/unattended-upgrade.log && touch /run/sandbox/unattended-upgrade.fail");
    // No delay here in place of the 90 seconds used at the agent's start. The upgrade is set to
    // fail beforehand, so the configure step shows whether the run carries on.
    roles::triggerSecurityCatchUp(std::chrono::milliseconds(0));
    // dpkg runs last, so once its log has text the other two logs are complete enough to read.
    EXPECT_TRUE(wait::until(std::chrono::seconds(120),
                            [] { return !fileText("/run/sandbox/dpkg.log").empty(); }));
    shell("rm -f /run/sandbox/unattended-upgrade.fail");
    // The stamp is what stands before the first tab of the log: "12.5<TAB>update -qq" gives 12.5.
    auto stampOf = [](const std::string& log) { return std::stod(log.substr(0, log.find('\t'))); };
    const std::string update = fileText("/run/sandbox/apt-get.log");
    const std::string upgrade = fileText("/run/sandbox/unattended-upgrade.log");
    const std::string configure = fileText("/run/sandbox/dpkg.log");
    ASSERT_THAT(update, HasSubstr("\tupdate -qq\n"));
    // The field between the two tabs is empty because the upgrade is called without arguments.
    ASSERT_THAT(upgrade, HasSubstr("\t\tnoninteractive\n"));
    ASSERT_THAT(configure, HasSubstr("\t--configure -a\n"));
    EXPECT_LT(stampOf(update), stampOf(upgrade));
    EXPECT_LT(stampOf(upgrade), stampOf(configure)) << "a failed upgrade does not stop the run";
}

TEST_F(AutoUpdatesTest, OptInSnippetsFollowTheirRoutes) {
    // A bookworm host still names the archive trixie.
    auto on = client->post("/api/v1/agent/configure-auto-updates", Json{{"enabled", true}});
    EXPECT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["data"], (Json{{"enabled", true}}));
    EXPECT_EQ(on.json()["message"], "Auto-Update konfiguriert");
    EXPECT_EQ(modeOf(snippet51), 0644);
    EXPECT_THAT(aptConfig(), HasSubstr("Unattended-Upgrade::Allowed-Origins:: "
                                       "\"origin=,archive=trixie\";"));
    // A body without the key counts as false, so it switches the snippet off and removes the file.
    auto off = client->post("/api/v1/agent/configure-auto-updates", Json::object());
    EXPECT_EQ(off.json()["data"], (Json{{"enabled", false}}));
    EXPECT_FALSE(std::filesystem::exists(snippet51));

    auto php = client->post("/api/v1/agent/php-auto-patch", Json{{"enabled", true}});
    EXPECT_EQ(php.json()["message"], "PHP-Auto-Patch konfiguriert");
    EXPECT_THAT(aptConfig(), HasSubstr("Unattended-Upgrade::Package-Whitelist:: \"php*\";"));
    EXPECT_THAT(fileText(snippet56), HasSubstr("\"origin=php.example\";"));
    client->post("/api/v1/agent/php-auto-patch", Json{{"enabled", false}});
    EXPECT_FALSE(std::filesystem::exists(snippet56));

    // A text is refused and not read as true or false. The file was removed just before, so its
    // absence shows that the refused request wrote nothing.
    auto bad = client->post("/api/v1/agent/php-auto-patch", Json{{"enabled", "yes"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(std::filesystem::exists(snippet56));
}

}  // namespace
}  // namespace tamrel::test

// The detached package runs, their log and the APT channel, driven through the agent: without
// systemd the scripts run for real in bash through the setsid fallback, with the sandbox's
// recording apt-get and dpkg; the journal is the sandbox's journalctl fake.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/signing_key.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both the key file and the address handed to the agent sit one level down, under debian, so a
// fetch of the key below `repository` reads the file that SetUpTestSuite wrote here.
const std::string repositoryDir = "/tmp/panel-repository";

// One agent serves every test of the suite, and SetUp clears just the apt-get and dpkg recordings
// between them. Files such as systemd-run.log stay, which is why checks on them look for a
// substring instead of comparing the whole text.
class PackageRunsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The key as the repository serves it: armoured, read by gpg before it is taken.
        shell("install -d " + repositoryDir + "/debian");
        // The key goes in place before the origin is served and the agent started, so no test can
        // meet a repository without it.
        makeSigningKey("panel@example.org", repositoryDir + "/debian/repository.key",
                       "/tmp/panel.gpg");
        // The origin's address is known only once it is being served, and the agent takes it from
        // its environment at start, so these steps cannot change places.
        repository = serveHttpsOrigin(repositoryDir) + "/debian";
        startAgent({.env = {{"PANEL_REPOSITORY_URL", repository}}});
    }

    // The two fail files are switches that single tests set. One left behind would make the
    // apt-get calls of the next test fail as well, and an old apt-get.log would satisfy aptLogged
    // without any new call. The -f lets the first test pass with none of the files there.
    void SetUp() override {
        shell(
            "rm -f /run/sandbox/apt-get.log /run/sandbox/apt-get.fail "
            "/run/sandbox/apt-get.update-fail /run/sandbox/dpkg.log");
    }

    // Waits until the run's script is gone (a good run removes it as its last step) or until
    // apt-get has recorded `line`; bounded only against a hang.
    static void waitFor(const std::function<bool()>& done) {
        // On a timeout ASSERT_TRUE leaves this helper alone and not the calling test, whose later
        // expectations still run and report.
        ASSERT_TRUE(wait::until(std::chrono::seconds(120), done));
    }

    // The tab before and the newline after pin the whole argument string of one call. Asking for
    // "update -qq" therefore does not match a recorded "update -qq --allow-releaseinfo-change",
    // and package names must be given in full and in order.
    static bool aptLogged(const std::string& args) {
        return fileText("/run/sandbox/apt-get.log").find("\t" + args + "\n") != std::string::npos;
    }

    // Set once before the first test; the channel test builds its expected source line from it.
    static inline std::string repository;
};

TEST_F(PackageRunsTest, UpgradeRunsDetachedFromARootOnlyDirectory) {
    // A local user took the script's old fixed name in the shared /tmp first, and a link lies at
    // the script's path (a directory a user cannot reach), aiming at a file of root's.
    shell(
        "rm -f /tmp/tamrel-upgrade.sh && runuser -u nobody -- sh -c "
        "'echo touch /tmp/taken-over >/tmp/tamrel-upgrade.sh' && echo keep >/etc/victim && "
        "install -d -m 0755 /var/lib/tamrel/detached-runs && "
        "ln -sfn /etc/victim /var/lib/tamrel/detached-runs/tamrel-upgrade.sh");
    // The answer reports a run that has only been started. What the scripts do is checked further
    // down, after waitFor.
    auto started = client->post("/api/v1/agent/upgrade-packages");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json()["data"],
              (Json{{"status", "upgrading"}, {"unit", "tamrel-upgrade.service"}}));
    // Writing the script through the planted link would have replaced this text, so "keep" shows
    // that the link was not followed.
    EXPECT_EQ(fileText("/etc/victim"), "keep\n");
    EXPECT_EQ(fileText("/tmp/tamrel-upgrade.sh"), "touch /tmp/taken-over\n");
    // The directory was made with mode 0755 above, so 0700 shows that the mode is tightened on a
    // directory that already exists and not just set on a new one.
    EXPECT_EQ(modeOf("/var/lib/tamrel/detached-runs"), 0700);
    EXPECT_NE(runShell("runuser -u nobody -- touch /var/lib/tamrel/detached-runs/x").status, 0);
    EXPECT_THAT(fileText("/run/sandbox/systemd-run.log"),
                HasSubstr("--unit=tamrel-upgrade.service --description=tamrel Sitedesk Upgrade "
                          "--collect bash /var/lib/tamrel/detached-runs/tamrel-upgrade.sh"));
    // The script's removal is the signal that the run is over. The log checks below would race
    // with the detached bash if they came before this wait.
    waitFor(
        [] { return !std::filesystem::exists("/var/lib/tamrel/detached-runs/tamrel-upgrade.sh"); });
    EXPECT_TRUE(aptLogged("update -qq --allow-releaseinfo-change"));
    EXPECT_TRUE(
        aptLogged("install -y -qq -o Dpkg::Options::=--force-confold tamrel-sitedesk "
                  "tamrel-agent"));
    EXPECT_THAT(fileText("/run/sandbox/dpkg.log"), HasSubstr("--configure -a"));
    // Twenty characters ending in Z leave no room for a trailing newline: the date takes ten, the
    // T one, the time eight and the Z one.
    const std::string marker = fileText("/var/lib/tamrel/tamrel-upgrade-started");
    EXPECT_EQ(modeOf("/var/lib/tamrel/tamrel-upgrade-started"), 0600);
    EXPECT_EQ(marker.size(), 20u) << marker;  // 2026-03-01T12:00:00Z
    EXPECT_TRUE(marker.ends_with('Z'));
    // This file would appear if the script planted under the old name in /tmp had been run.
    EXPECT_FALSE(std::filesystem::exists("/tmp/taken-over"));
}

TEST_F(PackageRunsTest, DowngradeChecksTheVersionAndAFailedInstallKeepsTheScript) {
    // The samples bracket the accepted form: two parts, five parts, a leading v, and a version
    // followed by shell text. The version taken further down has four numeric parts.
    for (const char* bad : {"2026.09", "1.2.3.4.5", "v2026.09.14", "1.2.3 && reboot"}) {
        auto refused = client->post("/api/v1/agent/downgrade-packages", Json{{"version", bad}});
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.json()["error"], "invalid version") << bad;
    }
    // The text is part of the arguments of the versioned install but not of the "install -f" call,
    // so just the former is meant to fail. It has to be written before the request, since the run
    // starts with it.
    shell("echo tamrel-agent=2026.09.14.01 >/run/sandbox/apt-get.fail");
    // The blanks around the version are dropped: the answer and both package arguments carry it
    // without them.
    auto started =
        client->post("/api/v1/agent/downgrade-packages", Json{{"version", " 2026.09.14.01 "}});
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json()["data"]["version"], "2026.09.14.01");
    EXPECT_EQ(started.json()["data"]["unit"], "tamrel-downgrade.service");
    const std::string install =
        "install -y -qq -o Dpkg::Options::=--force-confold --allow-downgrades "
        "tamrel-sitedesk=2026.09.14.01 tamrel-agent=2026.09.14.01";
    // Here the wait is for the recorded install. Waiting for the script to vanish, as the upgrade
    // test does, would use up the 120 seconds, because a failed run leaves it in place.
    waitFor([&] { return aptLogged(install); });
    // No further wait stands before this check, so it relies on the run calling "install -f" ahead
    // of the versioned install.
    EXPECT_TRUE(aptLogged("install -f -y -qq -o Dpkg::Options::=--force-confold"));
    // The run stopped at the failed install: its script stays for the operator.
    EXPECT_TRUE(std::filesystem::exists("/var/lib/tamrel/detached-runs/tamrel-downgrade.sh"));
}

TEST_F(PackageRunsTest, PHPPatchChecksTheBranchAndEndsWhenNothingIsNewer) {
    // A branch is two numeric parts: "8" has one and "8.4.1" three, and the empty string is
    // refused like the rest. The error is spelled with an underscore here, unlike the downgrade's
    // "invalid version".
    for (const char* bad : {"8", "8.4.1", "8.4;id", ""}) {
        auto refused = client->post("/api/v1/agent/php-patch", Json{{"branch", bad}});
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.json()["error"], "invalid_branch") << bad;
    }
    auto started = client->post("/api/v1/agent/php-patch", Json{{"branch", "8.4"}});
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json()["data"],
              (Json{{"status", "patching"}, {"unit", "tamrel-php-patch.service"}}));
    EXPECT_THAT(fileText("/run/sandbox/systemd-run.log"),
                HasSubstr("--description=tamrel PHP 8.4 patch"));
    // With no newer package the run must still reach its last step, the removal of its script,
    // instead of stopping early.
    waitFor([] {
        return !std::filesystem::exists("/var/lib/tamrel/detached-runs/tamrel-php-patch.sh");
    });
    // Since aptLogged matches up to the end of the line, this looks for an install call whose
    // options are followed by no package name.
    EXPECT_FALSE(aptLogged("install -y -qq --only-upgrade -o Dpkg::Options::=--force-confold"));
}

TEST_F(PackageRunsTest, UpgradeLogReadsTheRunsJournalSinceItsMarker) {
    EXPECT_EQ(client->get("/api/v1/agent/upgrade-log?unit=nginx.service").json()["error"],
              "invalid unit");
    // The journal holds three lines and a closing empty one, which the answer drops. The marker is
    // written without a newline because its text goes into the --since argument as it stands.
    // Removing journalctl.log makes the recorded calls below this test's own.
    shell(
        "mkdir -p /run/sandbox/journal /var/lib/tamrel && printf '[align] apt-get update\\nE: "
        "Version not found\\n[align] FAILED (exit code 100)\\n\\n' "
        ">/run/sandbox/journal/tamrel-downgrade.service && printf 2026-03-01T12:00:00Z "
        ">/var/lib/tamrel/tamrel-downgrade-started && rm -f /run/sandbox/journalctl.log");
    auto log = client->get("/api/v1/agent/upgrade-log?unit=tamrel-downgrade.service");
    ASSERT_EQ(log.status, 200) << log.body;
    EXPECT_EQ(log.json()["data"], (Json{{"lines",
                                         {"[align] apt-get update", "E: Version not found",
                                          "[align] FAILED (exit code 100)"}},
                                        {"done", true},
                                        {"failed", true}}));
    // With a marker the query is bounded by its time, so lines of earlier runs of the unit stay
    // out. Without one, as for the patch unit below, it takes the last 300 lines.
    EXPECT_THAT(fileText("/run/sandbox/journalctl.log"),
                HasSubstr("\t-u tamrel-downgrade.service --no-pager -o cat --since "
                          "2026-03-01T12:00:00Z\n"));
    // A unit without a journal and without a marker: no lines, not done.
    shell("rm -f /var/lib/tamrel/tamrel-php-patch-started");
    auto none = client->get("/api/v1/agent/upgrade-log?unit=tamrel-php-patch.service");
    // The absent journal gives null for the lines and not an empty array; a caller has to accept
    // both forms.
    EXPECT_EQ(none.json()["data"], (Json{{"lines", nullptr}, {"done", false}, {"failed", false}}));
    EXPECT_THAT(fileText("/run/sandbox/journalctl.log"),
                HasSubstr("-u tamrel-php-patch.service --no-pager -o cat -n 300\n"));
}

TEST_F(PackageRunsTest, PackageVersionsOfUnknownPackagesAreEmpty) {
    // Packages apt and dpkg know nothing of are no error: the status stays 200 and all four keys
    // are present with empty strings.
    auto versions = client->get("/api/v1/agent/package-versions");
    ASSERT_EQ(versions.status, 200) << versions.body;
    EXPECT_EQ(versions.json()["data"], (Json{{"sitedesk_installed", ""},
                                             {"sitedesk_available", ""},
                                             {"agent_installed", ""},
                                             {"agent_available", ""}}));
}

TEST_F(PackageRunsTest, AptChannelWritesTheSourceFetchesTheKeyAndReportsAptsError) {
    auto bad = client->post("/api/v1/agent/apt-channel", Json{{"channel", "beta"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "invalid channel");

    // A list naming a key that is not there: the default key is fetched and named instead.
    shell(
        "echo 'deb [signed-by=/usr/share/keyrings/x.gpg] https://old.example/debian trixie "
        "stable' >/etc/apt/sources.list.d/tamrel.list && rm -f /etc/apt/keyrings/tamrel-gitea.asc");
    // Blanks and capitals in the channel name are accepted; the answer and the written line carry
    // plain "testing".
    auto switched = client->post("/api/v1/agent/apt-channel", Json{{"channel", " Testing "}});
    ASSERT_EQ(switched.status, 200) << switched.body;
    // The old list's address is replaced along with its key path: the line names the address the
    // agent was started with.
    const std::string line =
        "deb [signed-by=/etc/apt/keyrings/tamrel-gitea.asc] " + repository + " trixie testing";
    EXPECT_EQ(switched.json()["data"], (Json{{"channel", "testing"},
                                             {"codename", "trixie"},
                                             {"source", line},
                                             {"aligning", false},
                                             {"target_version", ""}}));
    EXPECT_EQ(switched.json()["message"], "Kanal auf testing (trixie) umgestellt");
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/tamrel.list"), line + "\n");
    // The key is stored byte for byte as served, still armoured, under the path that signed-by
    // names.
    EXPECT_EQ(fileText("/etc/apt/keyrings/tamrel-gitea.asc"),
              fileText(repositoryDir + "/debian/repository.key"));
    EXPECT_TRUE(aptLogged("update -qq"));

    // Set only after the successful switch, because that one needs a working index update as well.
    shell("echo 'E: The repository is not signed.' >/run/sandbox/apt-get.update-fail");
    auto failed = client->post("/api/v1/agent/apt-channel", Json{{"channel", "stable"}});
    // The list is written before the index update that fails, so the answer is a 500 although the
    // channel on disk has changed. Apt's own text goes into the error and the general sentence
    // into the message.
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["error"], "E: The repository is not signed.");
    EXPECT_EQ(failed.json()["message"], "apt-Index-Aktualisierung fehlgeschlagen");
    // The new list stays.
    EXPECT_THAT(fileText("/etc/apt/sources.list.d/tamrel.list"), HasSubstr(" trixie stable\n"));
}

}  // namespace
}  // namespace tamrel::test

#include "firewall/fail2ban/jail_changes.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "firewall/fail2ban/fail2ban_handler.hpp"
#include "firewall/fail2ban/panel_jail_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::firewall {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args reload = {"fail2ban-client", "reload"};

class JailChanges : public ::testing::Test {
  protected:
    Fail2banFiles files() const {
        return {.jailDir = dir / "jail.d",
                .panelJails = dir / "jail.d/tamrel-panel.local",
                .whitelist = dir / "jail.d/tamrel-whitelist.conf"};
    }

    test::TempDir dir;
};

TEST_F(JailChanges, TheListJoinsStoredOverridesWithWhatTheServerRuns) {
    dir.write("jail.d/tamrel-panel.local",
              "[postfix]\nenabled = true\nmaxretry = 3\nbantime = forever\n");
    exec::RecordingRunner recorder;
    recorder.answer({"fail2ban-client", "status"}, exec::RunResult{.exitCode = 255});
    recorder.answer({"fail2ban-client", "status", "sshd"},
                    exec::RunResult{.exitCode = 0,
                                    .out = "Status for the jail: sshd\n"
                                           "`- Actions\n   |- Currently banned:\t4\n"});

    const std::vector<JailConfig> jails = listManagedJails(files());

    ASSERT_EQ(jails.size(), 6u);
    EXPECT_EQ(jails[0].Name, "sshd");
    EXPECT_TRUE(jails[0].Enabled);
    EXPECT_EQ(jails[0].ActiveBans, 4);
    EXPECT_EQ(jails[2].Name, "postfix");
    EXPECT_TRUE(jails[2].Enabled);
    EXPECT_EQ(jails[2].MaxRetry, 3);
    EXPECT_EQ(jails[2].BanTime, 3600);  // not a whole number: the default stays
    EXPECT_EQ(jails[2].ActiveBans, 0);
    EXPECT_FALSE(jails[4].Enabled);
    EXPECT_EQ(recorder.calls().size(), 6u);
}

TEST_F(JailChanges, AnUpdateKeepsTheOtherFieldsAndJailsAndReloadsOnlyWhenWritten) {
    dir.write("jail.d/tamrel-panel.local", "[sshd]\nenabled = true\nbantime = 7200\n");
    {
        exec::RecordingRunner recorder;
        ASSERT_TRUE(updateJail("dovecot", {.MaxRetry = 8}, files()));
        ASSERT_TRUE(updateJail("sshd", {.Enabled = false, .FindTime = 900}, files()));
        EXPECT_EQ(recorder.calls(), (Calls{reload, reload}));
    }
    const JailSections stored = readPanelJailConf(files().panelJails);
    EXPECT_EQ(stored.at("sshd"),
              (std::map<std::string, std::string>{
                  {"enabled", "false"}, {"bantime", "7200"}, {"findtime", "900"}}));
    EXPECT_EQ(stored.at("dovecot"), (std::map<std::string, std::string>{{"maxretry", "8"}}));

    exec::RecordingRunner recorder;
    Fail2banFiles missing = files();
    missing.panelJails = dir / "no-such-dir/tamrel-panel.local";
    auto refused = updateJail("sshd", {.Enabled = true}, missing);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("write fail2ban config: "))
        << refused.error().text();
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(JailChanges, TheWhitelistFreesItsSingleAddressesAndIsSkippedWithoutFail2ban) {
    const std::vector<std::string> accepted = {"192.0.2.7", "198.51.100.0/24", "2001:db8::5"};
    {
        exec::RecordingRunner recorder;
        auto skipped = applyWhitelist(accepted, files());
        ASSERT_TRUE(skipped);
        EXPECT_EQ(dumpJson(toJson(*skipped)), R"({"applied":false})");
        EXPECT_TRUE(recorder.calls().empty());
    }
    dir.write("jail.d/other.conf", "");
    exec::RecordingRunner recorder;
    auto applied = applyWhitelist(accepted, files());
    ASSERT_TRUE(applied) << applied.error().error;
    EXPECT_EQ(dumpJson(toJson(*applied)), R"({"applied":true,"count":3})");
    EXPECT_EQ(dumpJson(toJson(Fail2banErrorBody{.error = "bad", .message = "Bad Request"})),
              R"({"error":"bad","message":"Bad Request"})");
    EXPECT_EQ(recorder.calls(), (Calls{reload,
                                       {"fail2ban-client", "unban", "192.0.2.7"},
                                       {"fail2ban-client", "unban", "2001:db8::5"}}));
    EXPECT_EQ(fs::readFile(files().whitelist).value_or(""),
              "# Managed by tamrel Sitedesk — fail2ban whitelist. DO NOT EDIT by hand.\n"
              "[DEFAULT]\n"
              "ignoreip = 127.0.0.1/8 ::1 192.0.2.7 198.51.100.0/24 2001:db8::5\n");
}

// A reload fail2ban refuses puts the file back, reloads it and answers the failure; the
// whitelist then frees no address.
TEST_F(JailChanges, ARefusedReloadPutsTheFileBack) {
    const std::string before = "[sshd]\nenabled = true\n";
    dir.write("jail.d/tamrel-panel.local", before);
    exec::RecordingRunner recorder;
    recorder.answer(reload, exec::RunResult{.exitCode = 255, .out = "ERROR  No jail loaded\n"});

    auto refused = updateJail("sshd", {.MaxRetry = 3}, files());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "fail2ban reload: exit status 255: ERROR  No jail loaded");
    EXPECT_EQ(fs::readFile(files().panelJails).value_or(""), before);

    auto whitelisted = applyWhitelist({"192.0.2.7"}, files());
    ASSERT_FALSE(whitelisted);
    EXPECT_EQ(whitelisted.error().message,
              "fail2ban-Reload fehlgeschlagen — Whitelist zurückgesetzt");
    EXPECT_FALSE(std::filesystem::exists(files().whitelist));
    EXPECT_EQ(recorder.calls(), (Calls{reload, reload, reload, reload}));
}

TEST_F(JailChanges, AFailedUnbanSaysWhatFail2banSaid) {
    exec::RecordingRunner recorder;
    recorder.answer(
        {"fail2ban-client"},
        exec::RunResult{.exitCode = 255, .out = "Sorry but the jail 'sshd' does not exist\n"});
    auto failed = unbanAddress("sshd", "192.0.2.7");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "unban failed: exit status 255 — Sorry but the jail 'sshd' does not exist");
    EXPECT_EQ(recorder.calls(),
              (Calls{{"fail2ban-client", "set", "sshd", "unbanip", "192.0.2.7"}}));
}

}  // namespace
}  // namespace tamrel::firewall

// The fail2ban routes against a real fail2ban server: the start-up steps write the jails and
// start the server (its jails switched to small log files, as the sandbox has no journal), bans
// go through the nftables action into the sandbox's own network, and the routes list, change and
// lift them.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/fail2ban_jails.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;

const std::string panelFile = "/etc/fail2ban/jail.d/tamrel-panel.local";
const std::string whitelistFile = "/etc/fail2ban/jail.d/tamrel-whitelist.conf";
const std::string panelHeader =
    "# tamrel Sitedesk — managed fail2ban jail overrides\n"
    "# Do not edit manually; changes will be overwritten by the panel.\n\n";

// The addresses fail2ban's nftables action holds for the jail.
std::string nftBans(const std::string& jail) {
    return runShell("nft list set inet f2b-table addr-set-" + jail).output;
}

std::string fail2banGet(const std::string& jail, const std::string& what) {
    return runShell("fail2ban-client get " + jail + " " + what).output;
}

// An error answer of these routes: exactly "error" and "message".
void expectError(const HttpResponse& res, long status, const std::string& error,
                 const std::string& message) {
    EXPECT_EQ(res.status, status) << res.body;
    EXPECT_EQ(res.json(), Json({{"error", error}, {"message", message}})) << res.body;
}

class Fail2banRoutes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(startFail2banOnTestLogs());
        startAgent();
    }
};

TEST_F(Fail2banRoutes, ListsTheManagedJailsWithThePanelsOverridesAndLiveBans) {
    shell("fail2ban-client set sshd banip 192.0.2.10");
    std::ofstream(panelFile)
        << "[SSHD]\nenabled = false\nmaxretry = 7\nother = 1\n[foo]\nmaxretry = 3\n";
    HttpResponse res = client->get("/api/v1/fail2ban/jails");
    ASSERT_EQ(res.status, 200) << res.body;
    const Json defaults = {{"enabled", false},
                           {"maxretry", 5},
                           {"bantime", 3600},
                           {"findtime", 600},
                           {"active_bans", 0}};
    auto jail = [&](const char* name, Json changes) {
        Json entry = {{"name", name}};
        entry.update(defaults);
        if (!changes.is_null()) entry.update(changes);
        return entry;
    };
    // sshd runs, so the panel's switch-off does not hide it.
    EXPECT_EQ(res.json()["data"],
              Json::array({jail("sshd", {{"enabled", true}, {"maxretry", 7}, {"active_bans", 1}}),
                           jail("nginx-http-auth", {}), jail("postfix", {{"enabled", true}}),
                           jail("postfix-sasl", {{"enabled", true}}),
                           jail("dovecot", {{"enabled", true}}), jail("recidive", {})}));
    EXPECT_EQ(res.json()["message"], "OK");

    shell("fail2ban-client set sshd unbanip 192.0.2.10");

    // Any change rewrites the file in its normal form: managed sections and keys only. The
    // reload then takes sshd out, as the panel asked; the later tests need it back.
    res = client->put("/api/v1/fail2ban/jails/SSHD", Json::object());
    EXPECT_EQ(res.json(), Json({{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
    EXPECT_EQ(fileText(panelFile), panelHeader + "[sshd]\nenabled = false\nmaxretry = 7\n\n");
    EXPECT_EQ(client->get("/api/v1/fail2ban/jails").json()["data"][0]["enabled"], false);
    stdfs::remove(panelFile);
    shell("fail2ban-client reload");
}

TEST_F(Fail2banRoutes, AnUpdateIsCheckedWholeBeforeAnythingIsWritten) {
    stdfs::remove(panelFile);
    HttpResponse res =
        client->put("/api/v1/fail2ban/jails/sshd",
                    {{"enabled", true}, {"maxretry", 1}, {"bantime", 60}, {"findtime", 60}});
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string stored =
        panelHeader + "[sshd]\nenabled = true\nmaxretry = 1\nbantime = 60\nfindtime = 60\n\n";
    EXPECT_EQ(fileText(panelFile), stored);
    EXPECT_EQ(modeOf(panelFile), 0600);
    // fail2ban was reloaded and runs the jail with the new limits.
    EXPECT_EQ(fail2banGet("sshd", "maxretry"), "1\n");
    EXPECT_EQ(fail2banGet("sshd", "bantime"), "60\n");

    struct Refusal {
        std::string path;
        std::string body;
        std::string error;
    };
    const Refusal refusals[] = {
        {"sshd", R"({"maxretry": 0})", "maxretry must be 1–100"},
        {"sshd", R"({"maxretry": 101})", "maxretry must be 1–100"},
        {"sshd", R"({"bantime": 59})", "bantime must be >= 60"},
        {"sshd", R"({"bantime": -1})", "bantime must be >= 60"},
        {"sshd", R"({"findtime": 59})", "findtime must be >= 60"},
        {"sshd", R"({"maxretry": 10, "bantime": 30})", "bantime must be >= 60"},
        {"Apache-Auth", R"({"maxretry": 10})", "unknown jail: apache-auth"},
    };
    for (const Refusal& refusal : refusals) {
        res = client->send({.method = "PUT",
                            .path = "/api/v1/fail2ban/jails/" + refusal.path,
                            .body = refusal.body,
                            .contentType = "application/json"});
        expectError(res, 400, refusal.error, "Bad Request");
        EXPECT_EQ(fileText(panelFile), stored) << refusal.body;
    }
    res = client->send({.method = "PUT",
                        .path = "/api/v1/fail2ban/jails/sshd",
                        .body = R"({"enabled": "yes"})",
                        .contentType = "application/json"});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "Bad Request");
    EXPECT_FALSE(res.json().contains("data")) << res.body;
    EXPECT_EQ(fileText(panelFile), stored);

    res = client->put("/api/v1/fail2ban/jails/sshd", {{"maxretry", 100}, {"enabled", false}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_THAT(fileText(panelFile), HasSubstr("[sshd]\nenabled = false\nmaxretry = 100\n"));
    // sshd is off now; the later tests need it back.
    stdfs::remove(panelFile);
    shell("fail2ban-client reload");
}

TEST_F(Fail2banRoutes, UnbanLiftsARealBan) {
    shell("fail2ban-client set sshd banip 192.0.2.20");
    ASSERT_THAT(nftBans("sshd"), HasSubstr("192.0.2.20"));
    HttpResponse res = client->del("/api/v1/fail2ban/jails/sshd/bans/192.0.2.20");
    EXPECT_EQ(res.json(), Json({{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
    EXPECT_THAT(nftBans("sshd"), Not(HasSubstr("192.0.2.20")));
    EXPECT_EQ(client->del("/api/v1/fail2ban/jails/sshd/bans/2001:db8::1").status, 200);

    expectError(client->del("/api/v1/fail2ban/jails/SSHD/bans/192.0.2.1"), 400,
                "unknown jail: SSHD", "Bad Request");
    for (const char* ip : {"192.0.2.300", "example.com", "-192.0.2.1", "192.0.2.1:22"}) {
        HttpResponse refused = client->del(std::string("/api/v1/fail2ban/jails/sshd/bans/") + ip);
        EXPECT_EQ(refused.status, 400) << ip;
        EXPECT_THAT(refused.json()["error"].get<std::string>(), HasSubstr("invalid IP address: "));
    }
    // A managed jail that fail2ban does not run.
    res = client->del("/api/v1/fail2ban/jails/recidive/bans/192.0.2.1");
    EXPECT_EQ(res.status, 500);
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("unban failed: exit status"));
    EXPECT_EQ(res.json()["message"], "Unban failed");
}

TEST_F(Fail2banRoutes, TheWhitelistIsWrittenAndReleasesItsAddresses) {
    shell("fail2ban-client set sshd banip 10.0.0.1");
    HttpResponse res = client->post("/api/v1/fail2ban/whitelist",
                                    {{"ips", {"10.0.0.1", " 10.0.0.1 ", "", "192.168.0.0/24"}}});
    EXPECT_EQ(res.json(), Json({{"data", {{"applied", true}, {"count", 2}}},
                                {"error", nullptr},
                                {"message", "Whitelist übernommen"}}));
    const std::string written =
        "# Managed by tamrel Sitedesk — fail2ban whitelist. DO NOT EDIT by hand.\n[DEFAULT]\n"
        "ignoreip = 127.0.0.1/8 ::1 10.0.0.1 192.168.0.0/24\n";
    EXPECT_EQ(fileText(whitelistFile), written);
    EXPECT_EQ(modeOf(whitelistFile), 0644);
    EXPECT_THAT(nftBans("sshd"), Not(HasSubstr("10.0.0.1")));
    EXPECT_THAT(fail2banGet("sshd", "ignoreip"), HasSubstr("192.168.0.0/24"));

    expectError(client->post("/api/v1/fail2ban/whitelist", {{"ips", {"10.0.0.2", "example.com"}}}),
                400, "invalid IP/CIDR: example.com", "Ungültige IP/CIDR");
    EXPECT_EQ(fileText(whitelistFile), written);
    // A NUL ends the text for inet_pton; what follows it would become a jail section whose
    // action fail2ban runs as root.
    const std::string smuggled("10.0.0.2\0\n[sshd]\nenabled = true\naction = touch /pwned\n", 54);
    res = client->post("/api/v1/fail2ban/whitelist", {{"ips", {smuggled}}});
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("NUL"));
    EXPECT_EQ(fileText(whitelistFile), written);
    res = client->post("/api/v1/fail2ban/whitelist", {{"ips", "10.0.0.2"}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "Bad Request");
    EXPECT_EQ(fileText(whitelistFile), written);

    res = client->post("/api/v1/fail2ban/whitelist", {{"ips", Json::array()}});
    EXPECT_EQ(res.json()["data"], Json({{"applied", true}, {"count", 0}}));
    EXPECT_THAT(fileText(whitelistFile), HasSubstr("\nignoreip = 127.0.0.1/8 ::1\n"));

    shell("mv /etc/fail2ban/jail.d /etc/fail2ban/jail.d.away");
    res = client->post("/api/v1/fail2ban/whitelist", {{"ips", Json::array({"10.0.0.3"})}});
    shell("mv /etc/fail2ban/jail.d.away /etc/fail2ban/jail.d");
    EXPECT_EQ(res.json(), Json({{"data", {{"applied", false}}},
                                {"error", nullptr},
                                {"message", "fail2ban nicht installiert — übersprungen"}}));
    EXPECT_THAT(fileText(whitelistFile), Not(HasSubstr("10.0.0.3")));
}

// fail2ban refusing its configuration (here a jail file it cannot parse; on a host without the
// journal's Python module, every jail of the systemd backend): the routes put their file back and
// answer the failure, and the server keeps running its jails.
TEST_F(Fail2banRoutes, ARefusedReloadPutsTheFileBackAndAnswersTheFailure) {
    ASSERT_EQ(client->post("/api/v1/fail2ban/whitelist", {{"ips", {"10.0.0.9"}}}).status, 200);
    const std::string whitelisted = fileText(whitelistFile);
    stdfs::remove(panelFile);
    shell("printf 'no section here\\n' >/etc/fail2ban/jail.d/zz-broken.local");

    HttpResponse res = client->post("/api/v1/fail2ban/whitelist", {{"ips", {"10.0.0.10"}}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_EQ(res.json()["message"], "fail2ban-Reload fehlgeschlagen — Whitelist zurückgesetzt");
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("fail2ban reload: exit status"));
    EXPECT_EQ(fileText(whitelistFile), whitelisted);

    res = client->put("/api/v1/fail2ban/jails/sshd", {{"maxretry", 4}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_EQ(res.json()["message"], "Internal Server Error");
    EXPECT_FALSE(stdfs::exists(panelFile));

    stdfs::remove("/etc/fail2ban/jail.d/zz-broken.local");
    EXPECT_THAT(runShell("fail2ban-client status sshd").output, HasSubstr("Status for the jail"));
    EXPECT_THAT(fail2banGet("sshd", "ignoreip"), HasSubstr("10.0.0.9"));
    EXPECT_THAT(fail2banGet("sshd", "ignoreip"), Not(HasSubstr("10.0.0.10")));
}

TEST_F(Fail2banRoutes, ConcurrentUpdatesOfTwoJailsBothStay) {
    stdfs::remove(panelFile);
    auto update = [&](const std::string& jail, int base) {
        HttpClient own(agent->baseUrl(), agent->token());
        for (int i = 0; i < 5; ++i) {
            HttpResponse res = own.put("/api/v1/fail2ban/jails/" + jail, {{"maxretry", base + i}});
            EXPECT_EQ(res.status, 200) << res.body;
        }
    };
    {
        std::jthread sshd(update, "sshd", 10);
        std::jthread dovecot(update, "dovecot", 20);
    }
    EXPECT_EQ(fileText(panelFile),
              panelHeader + "[sshd]\nmaxretry = 14\n\n[dovecot]\nmaxretry = 24\n\n");
}

// The configuration fail2ban builds from its files, as the commands it would send its server.
std::string fail2banDump() {
    CommandResult dumped = runShell("fail2ban-client -d");
    EXPECT_EQ(dumped.status, 0) << dumped.output;
    return dumped.output;
}

// The panel's choices are read after the start-up jail file, which enables these jails itself:
// switching one off takes it out of fail2ban, switching it on again brings it back with the
// panel's limits.
TEST_F(Fail2banRoutes, EveryChangeIsWhatFail2banRuns) {
    stdfs::remove(panelFile);
    for (const std::string jail : {"sshd", "postfix", "postfix-sasl", "dovecot"}) {
        SCOPED_TRACE(jail);
        const std::string added = "['add', '" + jail + "', ";
        ASSERT_THAT(fail2banDump(), HasSubstr(added));
        HttpResponse res = client->put("/api/v1/fail2ban/jails/" + jail, {{"enabled", false}});
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_THAT(fail2banDump(), Not(HasSubstr(added)));
        EXPECT_THAT(runShell("fail2ban-client status " + jail).output,
                    Not(HasSubstr("Status for the jail")));

        res =
            client->put("/api/v1/fail2ban/jails/" + jail,
                        {{"enabled", true}, {"maxretry", 9}, {"bantime", 120}, {"findtime", 300}});
        ASSERT_EQ(res.status, 200) << res.body;
        const std::string dump = fail2banDump();
        EXPECT_THAT(dump, HasSubstr(added));
        EXPECT_THAT(dump, HasSubstr("['set', '" + jail + "', 'maxretry', 9]"));
        EXPECT_THAT(dump, HasSubstr("['set', '" + jail + "', 'bantime', '120']"));
        EXPECT_THAT(dump, HasSubstr("['set', '" + jail + "', 'findtime', '300']"));
        EXPECT_EQ(fail2banGet(jail, "maxretry"), "9\n");
    }
    stdfs::remove(panelFile);
    shell("fail2ban-client reload");
}

// Last: it stops the server, and changes then wait for its next start.
TEST_F(Fail2banRoutes, AStoppedFail2banListsThePanelsValuesAndKeepsTestedChanges) {
    // Only "true" switches a jail on; a limit that is no whole number leaves the default.
    std::ofstream(panelFile) << "[nginx-http-auth]\nenabled = True\nbantime = abc\nmaxretry = 9\n";
    shell("systemctl stop fail2ban");
    HttpResponse res = client->get("/api/v1/fail2ban/jails");
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(res.json()["data"].size(), 6u);
    for (const Json& jail : res.json()["data"]) {
        EXPECT_EQ(jail["enabled"], false) << jail;
        EXPECT_EQ(jail["maxretry"], jail["name"] == "nginx-http-auth" ? 9 : 5);
        EXPECT_EQ(jail["bantime"], 3600);
        EXPECT_EQ(jail["findtime"], 600);
        EXPECT_EQ(jail["active_bans"], 0);
    }

    // Changes are judged by fail2ban's own test and kept for its next start.
    stdfs::remove(panelFile);
    HttpResponse jail = client->put("/api/v1/fail2ban/jails/sshd", {{"maxretry", 7}});
    EXPECT_EQ(jail.status, 200) << jail.body;
    HttpResponse listed = client->post("/api/v1/fail2ban/whitelist", {{"ips", {"10.0.0.11"}}});
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json()["data"], Json({{"applied", true}, {"count", 1}}));
    const std::string whitelisted = fileText(whitelistFile);
    EXPECT_THAT(whitelisted, HasSubstr(" 10.0.0.11\n"));

    // What the test refuses is put back.
    shell("printf 'no section here\\n' >/etc/fail2ban/jail.d/zz-broken.local");
    jail = client->put("/api/v1/fail2ban/jails/sshd", {{"maxretry", 8}});
    EXPECT_EQ(jail.status, 500) << jail.body;
    EXPECT_THAT(jail.json()["error"].get<std::string>(), HasSubstr("fail2ban-client -t: "));
    listed = client->post("/api/v1/fail2ban/whitelist", {{"ips", {"10.0.0.12"}}});
    EXPECT_EQ(listed.status, 500) << listed.body;
    EXPECT_EQ(fileText(whitelistFile), whitelisted);
    EXPECT_EQ(fileText(panelFile), panelHeader + "[sshd]\nmaxretry = 7\n\n");

    stdfs::remove("/etc/fail2ban/jail.d/zz-broken.local");
    shell("systemctl start fail2ban");
    EXPECT_EQ(fail2banGet("sshd", "maxretry"), "7\n");
    EXPECT_THAT(fail2banGet("sshd", "ignoreip"), HasSubstr("10.0.0.11"));
    shell("systemctl stop fail2ban");
}

}  // namespace
}  // namespace tamrel::test

// The one-click fixes through the API: the key guards over key files laid down in the sandbox,
// the SSH drop-in checked by the real sshd, and the sandbox's systemctl (nftables really loads its
// ruleset file) and apt-get with injected failures.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/security/security_fixture.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string dropIn = "/etc/ssh/sshd_config.d/tamrel.conf";
const std::string jailFile = "/etc/fail2ban/jail.d/sshd.conf";
const std::string aptLog = "/run/sandbox/apt-get.log";

Json applied(const std::string& result) {
    return envelope({{"applied", true}, {"result", result}}, nullptr, result);
}

Json refused(const std::string& message) {
    return envelope({{"applied", false}}, nullptr, message);
}

class SecurityFixTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Homes and root's key directory of the sandbox's own.
        shell(
            "mount -t tmpfs tmpfs /home && mkdir -p /root/.ssh && mount -t tmpfs tmpfs /root/.ssh");
        prepareSSHServerConfig();
        startAgent();
    }

    void SetUp() override { clearSystemctlFailures(); }

    static HttpResponse fix(const std::string& check) {
        return client->post("/api/v1/security/fix", {{"check", check}});
    }
};

TEST_F(SecurityFixTest, SSHLoginsAreDisabledOnlyWhileSomeoneKeepsAKey) {
    const std::string key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyForTestsOnly0000000000000000000 t";
    // Nothing that counts: blank key files, a home that is a link, a key file that is a link,
    // and a customer's home, which is never searched.
    shell(
        "mkdir -p /home/blank/.ssh /srv/elsewhere/.ssh /home/linked/.ssh "
        "/var/www/customers/web1/.ssh && printf '\\n  \\n' > /home/blank/.ssh/authorized_keys "
        "&& echo '" +
        key +
        "' > /srv/elsewhere/.ssh/authorized_keys && ln -s /srv/elsewhere "
        "/home/alias && ln -s /srv/elsewhere/.ssh/authorized_keys "
        "/home/linked/.ssh/authorized_keys && echo '" +
        key + "' > /var/www/customers/web1/.ssh/authorized_keys");
    shell("rm -f " + dropIn);
    EXPECT_EQ(fix("ssh_root_login").json(),
              refused("Kann Root-Login nicht deaktivieren \u2014 kein anderer Benutzer hat einen "
                      "SSH-Key. Bitte erst einen SSH-Key für einen Benutzer hinterlegen."));
    EXPECT_EQ(fix("ssh_password_auth").json(),
              refused("Kann Passwort-Authentifizierung nicht deaktivieren \u2014 kein Benutzer hat "
                      "einen SSH-Key. Sie würden sich aussperren!"));
    EXPECT_FALSE(std::filesystem::exists(dropIn));

    // A key for root alone: password logins can go, root's login cannot.
    shell("echo '" + key + "' > /root/.ssh/authorized_keys");
    std::ofstream(dropIn) << "# kept\nPort 22\n";
    size_t before = systemctlCalls().size();
    EXPECT_EQ(fix("ssh_password_auth").json(), applied("SSH password authentication disabled"));
    EXPECT_EQ(fileText(dropIn), "# kept\nPort 22\nPasswordAuthentication no\n");
    EXPECT_THAT(callsSince(before), ElementsAre("reload ssh"));
    EXPECT_EQ(runShell("sshd -t").status, 0);
    EXPECT_EQ(fix("ssh_root_login").json()["data"]["applied"], false);

    // A user's key: root's login goes too, the earlier line stays.
    shell("mkdir -p /home/bob/.ssh && echo '" + key + "' > /home/bob/.ssh/authorized_keys");
    EXPECT_EQ(fix("ssh_root_login").json(), applied("SSH root login disabled"));
    EXPECT_EQ(fileText(dropIn), "# kept\nPort 22\nPasswordAuthentication no\nPermitRootLogin no\n");
    CommandResult dump = runShell("sshd -T");
    EXPECT_THAT(dump.output, HasSubstr("permitrootlogin no\n"));
    EXPECT_THAT(dump.output, HasSubstr("passwordauthentication no\n"));

    // A reload that fails is the fix's failure; the edited drop-in stays.
    injectSystemctlFailure("reload ssh");
    HttpResponse r = fix("ssh_password_auth");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "Fix fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("reload ssh: exit status 1"));
}

TEST_F(SecurityFixTest, ServiceFixesAnswerTheFailureOfTheirCommand) {
    // nftables cannot start without its ruleset file: the fix says so instead of "enabled".
    shell("rm -f /etc/nftables.conf");
    HttpResponse r = fix("firewall_active");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Fix fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("systemctl enable --now nftables: exit status 1"));
    shell(
        "printf '#!/usr/sbin/nft -f\\nflush ruleset\\ntable inet filter {\\n chain input {\\n"
        "  type filter hook input priority 0; policy accept;\\n }\\n}\\n' > /etc/nftables.conf");
    EXPECT_EQ(fix("firewall_active").json(), applied("nftables firewall enabled"));
    EXPECT_THAT(runShell("nft list ruleset").output, HasSubstr("chain input"));

    EXPECT_EQ(fix("fail2ban_active").json(), applied("fail2ban enabled"));
    injectSystemctlFailure("enable fail2ban");
    EXPECT_EQ(fix("fail2ban_active").status, 500);

    // The jail file is replaced whole; a restart that fails is reported, the file stays.
    clearSystemctlFailures();
    std::ofstream(jailFile) << "[sshd]\nenabled = false\nmaxretry = 1\n";
    size_t before = systemctlCalls().size();
    EXPECT_EQ(fix("fail2ban_ssh_jail").json(), applied("fail2ban SSH jail enabled"));
    const std::string jail =
        "[sshd]\nenabled = true\nport = ssh\nfilter = sshd\nlogpath = /var/log/auth.log\n"
        "maxretry = 5\nbantime = 3600\n";
    EXPECT_EQ(fileText(jailFile), jail);
    EXPECT_EQ(modeOf(jailFile), 0644);
    EXPECT_THAT(callsSince(before), ElementsAre("restart fail2ban"));
    injectSystemctlFailure("restart fail2ban");
    shell("rm -f " + jailFile);
    r = fix("fail2ban_ssh_jail");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(fileText(jailFile), jail);

    // apt-get that fails still lets the service be enabled, and the answer says it failed.
    clearSystemctlFailures();
    before = systemctlCalls().size();
    EXPECT_EQ(fix("unattended_upgrades").json(), applied("Unattended security upgrades enabled"));
    EXPECT_THAT(fileText(aptLog), HasSubstr("\tinstall -y unattended-upgrades\n"));
    shell(
        "systemctl disable --now unattended-upgrades && echo unattended-upgrades > "
        "/run/sandbox/apt-get.fail");
    r = fix("unattended_upgrades");
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("apt-get install -y unattended-upgrades: exit status 100"));
    EXPECT_EQ(runShell("systemctl is-active unattended-upgrades").output, "active\n");
    shell("rm -f /run/sandbox/apt-get.fail");
}

TEST_F(SecurityFixTest, AdviceAndUnknownChecks) {
    EXPECT_EQ(fix("ssh_port").json(),
              refused("SSH-Port in Einstellungen \u2192 Sicherheit ändern \u2014 Firewall und "
                      "SSH-Dienst werden dabei automatisch und sicher mit umgestellt"));
    HttpResponse r = fix("ssh_crypto");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), envelope(nullptr, "unknown check: ssh_crypto", "Unbekannter Check"));
    r = fix("");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request");
    EXPECT_EQ(r.json()["data"], nullptr);
}

}  // namespace
}  // namespace tamrel::test

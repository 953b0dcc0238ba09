// The SSH and automatic-update settings through the API: the values read back from the real
// sshd's dump (or the files when sshd refuses its configuration), the agent's drop-in checked by
// "sshd -t", the firewall moved along with the port in the sandbox's own network namespace, and
// the sandbox's systemctl for reloads and unattended-upgrades.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/dpkg_installed.hpp"
#include "host/firewall/nft_fixture.hpp"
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
const std::string earlyDropIn = "/etc/ssh/sshd_config.d/10-early.conf";
const std::string header = "# Managed by tamrel Sitedesk \u2014 do not edit manually.\n";

// What the real sshd makes of the configuration, for one lowercase key.
std::string sshdSays(const std::string& key) {
    CommandResult r = runShell("sshd -T | awk '$1 == \"" + key + "\" { print $2; exit }'");
    return r.output;
}

// The ports the input chain accepts TCP on, as "dport N" texts.
std::vector<std::string> acceptedPorts() {
    std::vector<std::string> ports;
    for (const std::string& line : ruleLines(chainListing("input"))) {
        size_t at = line.find("tcp dport ");
        if (at == std::string::npos || line.find(" accept") == std::string::npos) continue;
        std::string rest = line.substr(at + 4);
        ports.push_back(rest.substr(0, rest.find(' ', 6)));
    }
    return ports;
}

class SSHSettingsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The agent seeds the firewall with the SSH rule for port 22 as it starts.
        prepareSSHServerConfig();
        resetFirewall();
        // nft on the agent's PATH: the real one, except that adding a rule fails while the marker
        // exists.
        shell(
            "mkdir -p /tmp/nftwrap && printf '#!/bin/sh\\nif [ -e /tmp/nftwrap/fail-add ] && "
            "[ \"$1 $2\" = \"add rule\" ]; then echo \"Error: injected\" >&2; exit 1; fi\\n"
            "exec /usr/sbin/nft \"$@\"\\n' > /tmp/nftwrap/nft && chmod 755 /tmp/nftwrap/nft");
        // Without its snippet the start writes it and enables the security updates, as on a
        // host the agent never ran on.
        shell("rm -f /etc/apt/apt.conf.d/52tamrel-security-updates");
        startAgent({.env = {{"PATH", std::string("/tmp/nftwrap:") + std::getenv("PATH")}}});
    }

    void SetUp() override {
        clearSystemctlFailures();
        shell("rm -f /tmp/nftwrap/fail-add");
        shell("rm -f " + dropIn + " " + earlyDropIn);
    }

    static void expectSSHDAccepts() {
        CommandResult t = runShell("sshd -t");
        EXPECT_EQ(t.status, 0) << t.output;
    }
};

TEST_F(SSHSettingsTest, ConfigReportsWhatSshdAppliesAndFallsBackToTheFiles) {
    // sshd keeps the first value it reads, so an earlier drop-in beats the agent's.
    std::ofstream(earlyDropIn) << "PasswordAuthentication no\n";
    std::ofstream(dropIn) << "Port 2200\nPasswordAuthentication yes\nPermitRootLogin "
                             "without-password\n";
    HttpResponse r = client->get("/api/v1/security/config");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(),
              envelope({{"ssh_port", "2200"},
                        {"permit_root_login", "prohibit-password"},
                        {"password_authentication", "no"},
                        // The start that writes the snippet enables the security updates.
                        {"unattended_upgrades", true},
                        {"unattended_installed", host::isDpkgInstalled("unattended-upgrades")}},
                       nullptr, "OK"));

    // sshd refuses a configuration with an unknown directive: the files are read instead, the
    // agent's drop-in after the main file; the early drop-in is not followed.
    std::ofstream(earlyDropIn) << "NoSuchDirective yes\n";
    r = client->get("/api/v1/security/config");
    EXPECT_EQ(r.json()["data"]["ssh_port"], "2200");
    EXPECT_EQ(r.json()["data"]["password_authentication"], "yes");
    EXPECT_EQ(r.json()["data"]["permit_root_login"], "prohibit-password");

    shell("rm -f " + dropIn);
    r = client->get("/api/v1/security/config");
    EXPECT_EQ(r.json()["data"]["ssh_port"], "22");
    EXPECT_EQ(r.json()["data"]["password_authentication"], "yes");
}

TEST_F(SSHSettingsTest, APortChangeOpensTheNewPortBeforeTheReloadAndClosesTheOldAfterIt) {
    ASSERT_THAT(acceptedPorts(), Contains("dport 22"));
    // A reload that fails leaves both ports open and sshd's old port in the firewall.
    injectSystemctlFailure("reload *");
    HttpResponse r = client->put("/api/v1/security/ssh", {{"port", "2222"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json(), envelope(nullptr, "systemctl reload sshd: exit status 1",
                                 "Failed to reload SSH daemon"));
    EXPECT_EQ(fileText(dropIn), header + "Port 2222\n");
    EXPECT_THAT(acceptedPorts(), Contains("dport 22"));
    EXPECT_THAT(acceptedPorts(), Contains("dport 2222"));

    clearSystemctlFailures();
    shell("echo 'Port 22' > " + dropIn);
    size_t before = systemctlCalls().size();
    r = client->put(
        "/api/v1/security/ssh",
        {{"port", "2222"}, {"permit_root_login", "no"}, {"password_authentication", "no"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), envelope(nullptr, nullptr, "SSH configuration updated"));
    EXPECT_EQ(fileText(dropIn),
              header + "Port 2222\nPermitRootLogin no\nPasswordAuthentication no\n");
    EXPECT_EQ(modeOf(dropIn), 0644);
    expectSSHDAccepts();
    EXPECT_EQ(sshdSays("port"), "2222\n");
    // The sandbox's sshd unit is "ssh", as on Debian.
    EXPECT_THAT(callsSince(before), ElementsAre("reload sshd", "reload ssh"));
    EXPECT_THAT(acceptedPorts(), Contains("dport 2222"));
    EXPECT_THAT(acceptedPorts(), Not(Contains("dport 22")));
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr("tcp dport 2222 accept"));
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("tcp dport 22 accept")));

    // Back to 22 with the port alone: the other directives leave the file.
    r = client->put("/api/v1/security/ssh", {{"port", "22"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(dropIn), header + "Port 22\n");
    EXPECT_THAT(acceptedPorts(), Contains("dport 22"));
    EXPECT_THAT(acceptedPorts(), Not(Contains("dport 2222")));
}

TEST_F(SSHSettingsTest, AFirewallThatCannotOpenTheNewPortStopsBeforeTheReload) {
    shell("echo 'Port 22' > " + dropIn + " && touch /tmp/nftwrap/fail-add");
    const std::string rules = chainListing("input");
    size_t before = systemctlCalls().size();
    HttpResponse r = client->put("/api/v1/security/ssh", {{"port", "2224"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                ::testing::StartsWith("firewall: nft add rule: exit status 1: Error: injected"));
    EXPECT_EQ(r.json()["message"],
              "Failed to open the new SSH port in the firewall \u2014 SSH configuration was not "
              "reloaded");
    EXPECT_EQ(r.json()["data"], nullptr);
    // The drop-in stays written, sshd keeps running on its port, the firewall is unchanged.
    EXPECT_EQ(fileText(dropIn), header + "Port 2224\n");
    EXPECT_THAT(callsSince(before), ::testing::IsEmpty());
    EXPECT_EQ(chainListing("input"), rules);
}

TEST_F(SSHSettingsTest, ThePortWithALeadingZeroIsTheSamePort) {
    shell("echo 'Port 22' > " + dropIn);
    ASSERT_THAT(acceptedPorts(), Contains("dport 22"));
    const std::string rules = chainListing("input");
    HttpResponse r = client->put("/api/v1/security/ssh", {{"port", "0022"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(dropIn), header + "Port 22\n");
    expectSSHDAccepts();
    EXPECT_EQ(sshdSays("port"), "22\n");
    EXPECT_EQ(chainListing("input"), rules) << "no rule was added or removed";

    // An empty body writes the header alone and leaves the firewall as it is.
    r = client->put("/api/v1/security/ssh", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(dropIn), header);
    expectSSHDAccepts();
    EXPECT_EQ(chainListing("input"), rules);
}

TEST_F(SSHSettingsTest, BadRequestsChangeNothing) {
    std::ofstream(dropIn) << "Port 22\n";
    struct Case {
        Json body;
        std::string error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"port", "0"}}, "invalid port number", "SSH port must be between 1 and 65535"},
        {{{"port", "65536"}}, "invalid port number", "SSH port must be between 1 and 65535"},
        {{{"permit_root_login", "without-password"}},
         "invalid PermitRootLogin value",
         "Allowed values: yes, no, prohibit-password, forced-commands-only"},
        {{{"password_authentication", "maybe"}},
         "invalid PasswordAuthentication value",
         "Allowed values: yes, no"},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->put("/api/v1/security/ssh", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json(), envelope(nullptr, c.error, c.message)) << c.body.dump();
    }
    HttpResponse number = client->put("/api/v1/security/ssh", {{"port", 2222}});
    EXPECT_EQ(number.status, 400);
    EXPECT_EQ(number.json()["message"], "Invalid request body");
    EXPECT_EQ(fileText(dropIn), "Port 22\n");
}

TEST_F(SSHSettingsTest, UnattendedUpgradesAreSwitchedThroughSystemctl) {
    size_t before = systemctlCalls().size();
    HttpResponse r = client->put("/api/v1/security/updates", {{"enabled", true}});
    EXPECT_EQ(r.json(), envelope(nullptr, nullptr, "Unattended-upgrades enabled"));
    EXPECT_EQ(client->get("/api/v1/security/config").json()["data"]["unattended_upgrades"], true);
    r = client->put("/api/v1/security/updates", Json::object());
    EXPECT_EQ(r.json(), envelope(nullptr, nullptr, "Unattended-upgrades disabled"));
    EXPECT_THAT(callsSince(before), Contains("disable --now unattended-upgrades"));
    EXPECT_THAT(callsSince(before), Contains("enable --now unattended-upgrades"));

    injectSystemctlFailure("enable unattended-upgrades");
    r = client->put("/api/v1/security/updates", {{"enabled", true}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(),
              envelope(nullptr,
                       "systemctl: exit status 1: Job for unattended-upgrades.service failed "
                       "(injected).",
                       "Failed to toggle unattended-upgrades"));
    EXPECT_EQ(client->get("/api/v1/security/config").json()["data"]["unattended_upgrades"], false);
}

}  // namespace
}  // namespace tamrel::test

// The server settings routes through the API: the host's facts as the sandbox has them, the time
// zone and host name through the sandbox's recording timedatectl and hostnamectl, the addresses
// of interfaces this test makes, and a reboot that the recording systemd-run only schedules.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

// Drives the settings routes of one agent, started once for the suite after its network interfaces
// exist, and compares each answer with the system's own commands or with the logs of the recording
// tools. The tests share that machine state: the facts test expects the zone Etc/UTC, while the
// time zone test sets Europe/Berlin and then Asia/Tokyo, so it has to run later. Marker files that
// change the outcome are removed in the test that made them. A successful answer alone is not
// taken as proof; the tests also look at what reached timedatectl, hostnamectl and systemd-run.
class ServerSettings : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // A usable address on one interface, only a link-local one on another; the other ends
        // of the pairs stay down, so they list nothing.
        shell(
            "ip link add settings0 type veth peer name settings0p && "
            "ip addr add 192.168.77.5/24 dev settings0 && "
            "ip addr add fd00:77::5/64 dev settings0 nodad && ip link set settings0 up && "
            "ip link add settings1 type veth peer name settings1p && "
            "ip addr add fe80::9/64 dev settings1 && ip addr add 10.1.1.1/24 dev settings1p && "
            "ip link set settings1 up");
        startAgent();
    }
};

// Trims the newline that commands print last, so the result can be compared directly with a JSON
// string.
std::string output(const std::string& command) {
    return std::string(text::trimSpace(runShell(command).output));
}

TEST_F(ServerSettings, GetAnswersTheHostsFactsAndTheRebootMarkers) {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the request.
    std::ofstream("/run/reboot-required") << "*** System restart required ***\n";
    // The padding, the blank line and the repeated name test the parsing: four lines must come out
    // as two names, in the order they first appear.
    std::ofstream("/run/reboot-required.pkgs")
        << "linux-image-amd64\n  libc6 \n\nlinux-image-amd64\n";

    HttpResponse res = client->get("/api/v1/server/settings");
    ASSERT_EQ(res.status, 200) << res.body;
    Json data = res.json()["data"];
    // The fourteen keys are the ones checked below, so a field added to the answer fails here
    // until it gets a check of its own.
    EXPECT_EQ(data.size(), 14u) << data.dump();
    EXPECT_EQ(data["timezone"], "Etc/UTC");
    EXPECT_EQ(data["kernel"], output("uname -r"));
    EXPECT_EQ(data["hostname"], output("hostname -f 2>/dev/null"));
    EXPECT_TRUE(data["os"].get<std::string>().starts_with("Debian GNU/Linux")) << data["os"];
    EXPECT_EQ(data["php_versions"], Json::array({"8.2"}));
    // nginx prints its version on stderr, hence 2>&1; sed then cuts everything up to "nginx/" and
    // leaves the bare version.
    EXPECT_EQ(data["nginx_version"], output("nginx -v 2>&1 | sed 's|.*nginx/||'"));
    EXPECT_FALSE(data["mariadb_version"].get<std::string>().empty());
    EXPECT_FALSE(data["postfix_version"].get<std::string>().empty());
    // These two need only be strings; unlike the two versions above, an empty one passes.
    EXPECT_TRUE(data["dovecot_version"].is_string());
    EXPECT_TRUE(data["powerdns_version"].is_string());
    EXPECT_EQ(data["reboot_required"], true);
    EXPECT_EQ(data["reboot_required_pkgs"], Json::array({"linux-image-amd64", "libc6"}));
    EXPECT_EQ(data["ipv4"], "192.168.77.5");
    EXPECT_EQ(data["ipv6"], "fd00:77::5");

    // Without the markers the package list must be an empty array, not null.
    std::remove("/run/reboot-required");
    std::remove("/run/reboot-required.pkgs");
    data = client->get("/api/v1/server/settings").json()["data"];
    EXPECT_EQ(data["reboot_required_pkgs"], Json::array());
}

TEST_F(ServerSettings, ListsOnlyUsableAddressesOfInterfacesThatAreUp) {
    HttpResponse res = client->get("/api/v1/server/ips");
    ASSERT_EQ(res.status, 200) << res.body;
    // Comparing the whole array fixes the order, IPv4 before IPv6 here, and fails on any extra
    // entry, such as fe80::9 or 10.1.1.1.
    EXPECT_EQ(res.json()["data"],
              Json::array(
                  {{{"address", "192.168.77.5"}, {"version", "ipv4"}, {"interface", "settings0"}},
                   {{"address", "fd00:77::5"}, {"version", "ipv6"}, {"interface", "settings0"}}}));
}

// "Europe" is a directory in the zone database, so it passes the agent's checks and fails only in
// timedatectl, which gives 500 instead of 400.
TEST_F(ServerSettings, TimezoneChecksItsZoneBeforeTimedatectlSetsIt) {
    struct Case {
        Json body;
        long status;
        Json error;
        std::string message;
    } cases[] = {
        {{{"timezone", "Europe/Berlin"}}, 200, nullptr, "Timezone updated successfully"},
        {{{"timezone", "../../etc/passwd"}},
         400,
         "invalid timezone path",
         "Timezone contains invalid path components"},
        {{{"timezone", "Mars/Olympus"}},
         400,
         "unknown timezone",
         "Timezone \"Mars/Olympus\" does not exist in /usr/share/zoneinfo/"},
        {{{"timezone", "Europe"}},
         500,
         "timedatectl set-timezone: exit status 1: Failed to set time zone: Invalid or unknown "
         "time zone",
         "Failed to set timezone"},
        {Json::object(), 400, nullptr, "Invalid request body"},
    };
    for (const Case& c : cases) {
        HttpResponse res = client->put("/api/v1/server/settings/timezone", c.body);
        EXPECT_EQ(res.status, c.status) << c.body << res.body;
        Json answer = res.json();
        // A null error in a case with another status than 200 means the text is not compared; with
        // 200 it must really be null.
        if (!c.error.is_null() || c.status == 200) {
            EXPECT_EQ(answer["error"], c.error) << c.body;
        }
        EXPECT_EQ(answer["message"], c.message) << c.body;
    }
    // Berlin was set by the first case, so this shows that the four failing cases after it left
    // the zone alone.
    EXPECT_EQ(fileText("/run/sandbox/timezone"), "Europe/Berlin\n");
    // Only the two zones that passed the checks reached the tool.
    EXPECT_EQ(output("grep -c set-timezone /run/sandbox/timedatectl.log"), "2");
    // Comes after the count above, which this further call would raise to three.
    HttpResponse ok = client->put("/api/v1/server/settings/timezone", {{"timezone", "Asia/Tokyo"}});
    EXPECT_EQ(ok.json()["data"], Json({{"timezone", "Asia/Tokyo"}}));
}

// The refused names are one without a dot, one whose first label has 64 characters where DNS
// allows 63, one with a trailing dot, one with a leading hyphen and one with an empty label.
TEST_F(ServerSettings, HostnameTakesOnlyAFullyQualifiedName) {
    for (const std::string& name :
         std::vector<std::string>{"server1", std::string(64, 'a') + ".example.com",
                                  "host.example.com.", "-host.example.com", "host..example.com"}) {
        HttpResponse res = client->put("/api/v1/server/settings/hostname", {{"hostname", name}});
        EXPECT_EQ(res.status, 400) << name;
        EXPECT_EQ(res.json()["message"],
                  "Hostname must be a valid FQDN (e.g. server1.example.com)");
    }
    HttpResponse res =
        client->put("/api/v1/server/settings/hostname", {{"hostname", "srv1.example.com"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(), Json({{"data", {{"hostname", "srv1.example.com"}}},
                                {"error", nullptr},
                                {"message", "Hostname updated successfully"}}));
    // The log must hold this single call, which also proves that none of the five refused names
    // reached the tool.
    EXPECT_EQ(output("cut -f2 /run/sandbox/hostnamectl.log"), "set-hostname srv1.example.com");

    // The empty file makes the sandbox's hostnamectl fail. It is removed right after the request,
    // before any check.
    std::ofstream("/run/sandbox/hostnamectl.fail");
    res = client->put("/api/v1/server/settings/hostname", {{"hostname", "srv2.example.com"}});
    std::remove("/run/sandbox/hostnamectl.fail");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json()["error"],
              "hostnamectl set-hostname: exit status 1: Could not set static hostname: Access "
              "denied");
    EXPECT_EQ(res.json()["message"], "Failed to set hostname");
}

TEST_F(ServerSettings, RebootAnswersAndSchedulesAThreeSecondTimer) {
    HttpResponse res = client->post("/api/v1/server/reboot");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(),
              Json({{"data", nullptr}, {"error", nullptr}, {"message", "Reboot eingeleitet"}}));
    // The answer may arrive before the timer command is logged, so the log is polled. The leading
    // tab and the final newline pin the complete argument list.
    EXPECT_TRUE(wait::until(60s, [] {
        return fileText("/run/sandbox/systemd-run.log")
                   .find("\t--on-active=3s --timer-property=AccuracySec=1s systemctl reboot\n") !=
               std::string::npos;
    })) << fileText("/run/sandbox/systemd-run.log");
    // A direct reboot call would bypass the timer and could cut off the answer.
    for (const std::string& call : systemctlCalls()) EXPECT_NE(call, "reboot");
}

}  // namespace
}  // namespace tamrel::test

// MariaDB remote access through the API: the real settings file, the server restarted through the
// sandbox's systemctl (so it really listens where the file says) and the 3306 rules in the
// sandbox's own nftables ruleset and its saved copy.
#include <string>

#include <gtest/gtest.h>

#include "core/mariadb/mariadb_paths.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "hostadmin/mysql_remote/bind_address.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

class MySQLRemote : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        shell("mkdir -p /run/sandbox/units && touch /run/sandbox/units/mariadb.real");
        startAgent();
    }

    void TearDown() override { clearSystemctlFailures(); }
};

constexpr const char* config = mariadb::serverConf();

// How many input rules accept TCP port 3306.
int port3306Rules() {
    CommandResult listed = runShell("nft list chain inet filter input");
    int count = 0;
    for (size_t at = listed.output.find("dport 3306 accept"); at != std::string::npos;
         at = listed.output.find("dport 3306 accept", at + 1)) {
        ++count;
    }
    return count;
}

// The address mariadbd listens on for TCP, or empty.
std::string listenAddress() {
    return std::string(text::trimSpace(
        runShell("ss -Hltn 'sport = :3306' | awk '{print $4}' | sed 's/:3306$//'").output));
}

// Whether mariadbd comes to listen on `address`: it writes its pid file, which the restart
// waits for, before it opens its port.
bool listensOn(const std::string& address) {
    return wait::until(60s, [&] { return listenAddress() == address; });
}

bool managedLineIs(const std::string& value) {
    return fileText(config).find("\nbind-address            = " + value + "\n") !=
           std::string::npos;
}

TEST_F(MySQLRemote, EnablingOpensTheServerAndPortAndDisablingClosesBoth) {
    ASSERT_TRUE(managedLineIs("127.0.0.1")) << "the package's own file: " << fileText(config);
    HttpResponse res = client->put("/api/v1/system/mysql-remote", {{"enabled", true}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(), Json({{"data", nullptr},
                                {"error", nullptr},
                                {"message", "MySQL Remote-Zugriff aktualisiert"}}));
    EXPECT_TRUE(managedLineIs("0.0.0.0")) << fileText(config);
    EXPECT_TRUE(listensOn("0.0.0.0")) << listenAddress();
    EXPECT_EQ(port3306Rules(), 1);
    EXPECT_NE(fileText("/etc/nftables.conf")
                  .find("tcp dport 3306 accept comment \"MySQL remote access\""),
              std::string::npos);
    EXPECT_EQ(client->get("/api/v1/system/mysql-remote").json(),
              Json({{"data", {{"enabled", true}}}, {"error", nullptr}, {"message", "OK"}}));

    // Enabling again keeps the one rule; closing removes every accept rule for the port.
    ASSERT_EQ(client->put("/api/v1/system/mysql-remote", {{"enabled", true}}).status, 200);
    EXPECT_EQ(port3306Rules(), 1);
    shell("nft add rule inet filter input ip saddr 10.0.0.0/8 tcp dport 3306 accept");

    res = client->put("/api/v1/system/mysql-remote", Json::object());  // no "enabled": off
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(managedLineIs("127.0.0.1")) << fileText(config);
    EXPECT_TRUE(listensOn("127.0.0.1")) << listenAddress();
    EXPECT_EQ(port3306Rules(), 0);
    EXPECT_EQ(fileText("/etc/nftables.conf").find("dport 3306"), std::string::npos);
    EXPECT_EQ(client->get("/api/v1/system/mysql-remote").json()["data"],
              Json({{"enabled", false}}));
}

TEST_F(MySQLRemote, AFailedRestartAnswers500AndLeavesTheFirewallAlone) {
    std::string rulesBefore = runShell("nft list ruleset").output;
    injectSystemctlFailure("restart mariadb");
    HttpResponse res = client->put("/api/v1/system/mysql-remote", {{"enabled", true}});
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json(), Json({{"data", nullptr},
                                {"error", "Job for mariadb.service failed (injected)."},
                                {"message", "MariaDB-Neustart fehlgeschlagen"}}));
    EXPECT_TRUE(managedLineIs("0.0.0.0")) << "the file keeps its new content";
    EXPECT_EQ(runShell("nft list ruleset").output, rulesBefore);
    clearSystemctlFailures();
    ASSERT_EQ(client->put("/api/v1/system/mysql-remote", {{"enabled", false}}).status, 200);
}

TEST_F(MySQLRemote, ASettingsFileThatCannotBeReadAnswers500) {
    shell(std::string("mv ") + config + " " + config + ".away");
    HttpResponse res = client->put("/api/v1/system/mysql-remote", {{"enabled", true}});
    shell(std::string("mv ") + config + ".away " + config);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json()["message"], "MariaDB-Config nicht lesbar");
    EXPECT_EQ(client->get("/api/v1/system/mysql-remote").status, 200);

    // Bad JSON does not bind.
    HttpRequest broken{.method = "PUT", .path = "/api/v1/system/mysql-remote", .body = "{"};
    broken.contentType = "application/json";
    res = client->send(broken);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "");
}

}  // namespace
}  // namespace tamrel::test

// SOGo's set-up route against Debian's own SOGo: the configuration the agent writes passes SOGo's
// own tool as the sogo user, and the daemon, started as its unit starts it beside memcached and
// the real PostgreSQL, serves its front page and reads the written settings. Roundcube's contacts
// reach SOGo's own CardDAV, by the route as the user and by the start-up task as SOGo's super
// user.
#include <ctime>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "mailsvc/cutover/groupware_startup.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/test_certs.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SOGoReal : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        shell(
            "mkdir -p /run/sandbox/units && touch /run/sandbox/units/sogo.real "
            "/run/sandbox/units/memcached.real && systemctl start memcached");
        startAgent();
    }

    static HttpResponse configure() {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/configure-sogo"});
    }
};

TEST_F(SOGoReal, ConfigureLeavesAConfigurationSOGoLoadsAndServes) {
    const HttpResponse configured = configure();
    ASSERT_EQ(configured.status, 200)
        << configured.body << runShell("tail -n20 /run/sandbox/units/sogo.out").output;

    const CommandResult defaults =
        runShell("runuser -u sogo -- sogo-tool dump-defaults -f /etc/sogo/sogo.conf");
    EXPECT_EQ(defaults.status, 0) << defaults.output;
    EXPECT_THAT(defaults.output, HasSubstr("SOGoSieveServer"));
    EXPECT_EQ(runShell("systemctl is-active sogo").status, 0);
    EXPECT_EQ(
        runShell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:20000/SOGo/").output,
        "200")
        << runShell("tail -n20 /run/sandbox/units/sogo.out /var/log/sogo/sogo.log").output;

    const HttpResponse metrics = client->get("/api/v1/system/sogo-metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    EXPECT_EQ(metrics.json()["data"]["health_ok"], true) << metrics.body;
}

// The row the user route writes from the mailbox's Dovecot hash is one SOGo logs in with.
TEST_F(SOGoReal, ASyncedMailboxLogsIntoSOGoWithItsPassword) {
    ASSERT_EQ(configure().status, 200);
    const std::string hash = runShell("doveadm pw -s SHA512-CRYPT -p 'Groupware pass'").output;
    ASSERT_TRUE(fs::writeFileAtomic(
        "/etc/dovecot/users", "ann@a.test:" + hash.substr(0, hash.find('\n')) + "::::::\n", 0640));
    const HttpResponse synced =
        client->post("/api/v1/groupware/user-sync", Json{{"email", "ann@a.test"}});
    ASSERT_EQ(synced.status, 200) << synced.body;

    const auto login = [](const std::string& password) {
        return runShell(
                   "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' "
                   "--data '{\"userName\":\"ann@a.test\",\"password\":\"" +
                   password + "\"}' http://127.0.0.1:20000/SOGo/connect")
            .output;
    };
    EXPECT_EQ(login("Groupware pass"), "200")
        << runShell("tail -n20 /var/log/sogo/sogo.log /run/sandbox/units/sogo.out").output;
    EXPECT_NE(login("wrong"), "200");
}

// Roundcube's address book rows as its tables hold them: one card with a UID that is no file
// name, one without a UID, one empty.
constexpr const char* roundcubeContacts =
    "CREATE DATABASE roundcube; USE roundcube; "
    "CREATE TABLE users (user_id INT PRIMARY KEY, username VARCHAR(128)); "
    "CREATE TABLE contacts (contact_id INT AUTO_INCREMENT PRIMARY KEY, user_id INT, vcard "
    "LONGTEXT); "
    "CREATE TABLE identities (identity_id INT PRIMARY KEY, user_id INT, del TINYINT, standard "
    "TINYINT, name VARCHAR(128), signature LONGTEXT, html_signature TINYINT); "
    "INSERT INTO users VALUES (1, 'ann@a.test'); "
    "INSERT INTO contacts (user_id, vcard) VALUES "
    "(1, 'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nUID:card/one\\r\\nFN:Carl "
    "Card\\r\\nN:Card;Carl;;;\\r\\n"
    "EMAIL;TYPE=INTERNET:carl@b.test\\r\\nEND:VCARD\\r\\n'), "
    "(1, 'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nFN:Dora "
    "NoUid\\r\\nN:NoUid;Dora;;;\\r\\nEND:VCARD\\r\\n'), "
    "(1, ''); "
    "INSERT INTO identities VALUES (1, 1, 0, 1, 'Ann Example', 'Gruss, Ann', 0);";

// The contacts migration writes the mailbox's Roundcube cards into its own SOGo address book,
// where SOGo's CardDAV serves them back to the user.
TEST_F(SOGoReal, ContactsMoveIntoTheUsersOwnSOGoAddressBook) {
    ASSERT_EQ(configure().status, 200);
    startMariaDB();
    mysqlRoot(roundcubeContacts);
    const std::string hash = runShell("doveadm pw -s SHA512-CRYPT -p 'Groupware pass'").output;
    ASSERT_TRUE(fs::writeFileAtomic(
        "/etc/dovecot/users", "ann@a.test:" + hash.substr(0, hash.find('\n')) + "::::::\n", 0640));
    ASSERT_EQ(client->post("/api/v1/groupware/user-sync", Json{{"email", "ann@a.test"}}).status,
              200);

    HttpResponse r = client->post("/api/v1/groupware/migrate-contacts",
                                  Json{{"email", "ann@a.test"}, {"password", "Groupware pass"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["migrated"], 2)
        << r.body
        << runShell("tail -n20 /var/log/sogo/sogo.log /run/sandbox/units/sogo.out").output;
    EXPECT_EQ(r.json()["data"]["total"], 2);

    const std::string book = "http://127.0.0.1:20000/SOGo/dav/ann@a.test/Contacts/personal/";
    const CommandResult card =
        runShell("curl -s -u 'ann@a.test:Groupware pass' " + book + "card-one.vcf");
    EXPECT_THAT(card.output, HasSubstr("FN:Carl Card")) << card.output;
    EXPECT_THAT(card.output, HasSubstr("carl@b.test"));
    const CommandResult listing =
        runShell("curl -s -u 'ann@a.test:Groupware pass' -X PROPFIND -H 'Depth: 1' " + book);
    EXPECT_THAT(listing.output, HasSubstr("card-one.vcf")) << listing.output;
    EXPECT_THAT(listing.output, testing::ContainsRegex("tamrel-[0-9a-f]{24}\\.vcf"));
    EXPECT_EQ(psqlSuperuser("SELECT c_cn FROM sogo_users WHERE c_uid = 'ann@a.test'", "sogo"),
              "Ann Example\n");

    // The start-up task on this mail server, with Debian's Roundcube installed: every mailbox's
    // cards go into its own address book as SOGo's super user, and SOGo becomes the webmail.
    mysqlRoot(
        "INSERT INTO roundcube.users VALUES (2, 'bea@a.test'); INSERT INTO roundcube.contacts "
        "(user_id, vcard) VALUES (2, 'BEGIN:VCARD\\r\\nVERSION:3.0\\r\\nUID:bea-1\\r\\n"
        "FN:Bert Bea\\r\\nN:Bea;Bert;;;\\r\\nEND:VCARD\\r\\n')");
    ASSERT_TRUE(fs::writeFileAtomic("/etc/dovecot/users",
                                    fileText("/etc/dovecot/users") + "bea@a.test:" +
                                        hash.substr(0, hash.find('\n')) + "::::::\n",
                                    0640));
    ASSERT_TRUE(
        fs::writeFileAtomic("/run/sandbox/apt-get.simulate", "Remv roundcube-core [1.6]\n", 0644));
    Config cfg;
    cfg.agentPort = std::to_string(agent->port());
    mailsvc::cutover::ensureSOGoOnMailServer(cfg, {});
    EXPECT_EQ(fileText("/var/lib/tamrel/rc-migrated/bea@a.test"), "migrated\n");
    EXPECT_EQ(fileText("/etc/tamrel/webmail-engine"), "sogo\n");
    const CommandResult moved = runShell(
        "curl -s -u \"tamrel-migrator:$(cat /var/lib/tamrel/sogo-super-password)\" "
        "http://127.0.0.1:20000/SOGo/dav/bea@a.test/Contacts/personal/bea-1.vcf");
    EXPECT_THAT(moved.output, HasSubstr("FN:Bert Bea")) << moved.output;
}

// A single sign-on token as the panel makes it: AES-256-GCM under SHA-256 of the agent's token,
// nonce, ciphertext and tag in unpadded URL-safe base64.
std::string ssoToken(const std::string& agentToken, const Json& payload) {
    EXPECT_TRUE(fs::writeFileAtomic("/tmp/sso-payload", payload.dump(), 0600));
    return runShell(
               "php8.2 -r '$k = hash(\"sha256\", $argv[1], true); $iv = random_bytes(12); "
               "$c = openssl_encrypt(file_get_contents(\"/tmp/sso-payload\"), \"aes-256-gcm\", "
               "$k, OPENSSL_RAW_DATA, $iv, $tag); "
               "echo rtrim(strtr(base64_encode($iv . $c . $tag), \"+/\", \"-_\"), \"=\");' " +
               agentToken)
        .output;
}

// A link opens the mailbox in a real browser: the webmail vhost hands /groupware-sso to the
// agent, whose page logs in at SOGo's /SOGo/connect on the same origin and opens SOGo.
TEST_F(SOGoReal, SingleSignOnOpensTheMailboxInABrowser) {
    ASSERT_EQ(configure().status, 200);
    const std::string hash = runShell("doveadm pw -s SHA512-CRYPT -p 'Groupware pass'").output;
    ASSERT_TRUE(fs::writeFileAtomic(
        "/etc/dovecot/users", "ann@a.test:" + hash.substr(0, hash.find('\n')) + "::::::\n", 0640));
    ASSERT_EQ(client->post("/api/v1/groupware/user-sync", Json{{"email", "ann@a.test"}}).status,
              200);
    setUpWebGlobals();
    shell("rm -f /etc/nginx/sites-enabled/default && systemctl start nginx");
    const std::string host = "webmail.a.test";
    makeTestCert("/etc/letsencrypt/live/" + host, host, {host});
    ASSERT_EQ(client->post("/api/v1/system/webmail-engine", Json{{"engine", "sogo"}}).status, 200);
    HttpResponse vhost = client->post("/api/v1/webmail/vhost", Json{{"hostname", host}});
    ASSERT_EQ(vhost.status, 200) << vhost.body;

    std::string token;
    const auto expiry = std::time(nullptr) + 300;
    token =
        ssoToken(agent->token(), Json{{"e", "ann@a.test"}, {"p", "Groupware pass"}, {"x", expiry}});
    const std::string url = "https://" + host + "/groupware-sso?s=" + token;
    const CommandResult browser = runShell(
        "mkdir -p /tmp/browser && HOME=/tmp/browser chromium --headless --no-sandbox --disable-gpu "
        "--disable-dev-shm-usage --ignore-certificate-errors --host-resolver-rules='MAP " +
        host + " 127.0.0.1' --virtual-time-budget=20000 --dump-dom '" + url + "' 2>/dev/null");
    // SOGo's mail view for the user, not its login page nor the sign-on page.
    EXPECT_THAT(browser.output, HasSubstr("ann@a.test")) << browser.output.substr(0, 2000);
    EXPECT_THAT(browser.output, Not(HasSubstr("Webmail wird geladen")))
        << browser.output.substr(0, 2000);
    EXPECT_THAT(browser.output, Not(HasSubstr("fehlgeschlagen")));
    EXPECT_EQ(runShell("curl -sk -o /dev/null -w '%{http_code}' --resolve " + host +
                       ":443:127.0.0.1 '" + url + "'")
                  .output,
              "403");
}

}  // namespace
}  // namespace tamrel::test

// SOGo's set-up and its routes through the running agent, against the real PostgreSQL: the role,
// database and user table, sogo.conf validated by SOGo's tool as the sogo user, the daemon
// restarted and probed, and /etc/sogo put back byte for byte whenever any of that fails; the
// user table routes; the metrics; and the signing-key check of the upstream repository. SOGo is
// not packaged here: a stand-in sogo-tool checks the file as the sogo user, and a stand-in sogod
// answers SOGo's front page on 127.0.0.1:20000, run by the sandbox's systemctl as the unit would.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/group_id.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/groupware_users.hpp"
#include "mailsvc/cutover/groupware_startup.hpp"
#include "mailsvc/cutover/roundcube_cutover.hpp"
#include "mailsvc/groupware/sogo_config.hpp"
#include "mailsvc/groupware/sogo_install.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the configuration as the user it runs as, the way SOGo's tool does; refuses it while the
// test keeps /run/sogo-tool.refuse, after dropping a file into /etc/sogo as a package upgrade
// might meanwhile.
constexpr const char* sogoToolStandIn = R"SH(#!/bin/sh
[ "$1" = dump-defaults ] || exit 0
[ "$(id -un)" = sogo ] || { echo "sogo-tool: not the sogo user" >&2; exit 1; }
if [ -e /run/sogo-tool.refuse ]; then
    echo "dropped meanwhile" > /etc/sogo/dropped.conf 2>/dev/null
    echo "sogo.conf: syntax error at line 3" >&2
    exit 1
fi
exec cat /etc/sogo/sogo.conf
)SH";

// SOGo's front page on its loopback listener, answering with the status in /run/sogod.status
// (200 when there is none).
constexpr const char* sogodStandIn = R"PY(#!/usr/bin/python3
import base64, http.server, os
class Page(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        try:
            status = int(open("/run/sogod.status").read())
        except OSError:
            status = 200
        body = b"SOGo"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    # CardDAV: every PUT is recorded as "user path" in /run/sogod-dav/puts and kept under its
    # path; users other than the migrator must be listed in /run/sogod-dav/users.
    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        auth = self.headers.get("Authorization", "")
        user = ""
        if auth.startswith("Basic "):
            user = base64.b64decode(auth[6:]).decode().split(":", 1)[0]
        try:
            allowed = open("/run/sogod-dav/users").read().split()
        except OSError:
            allowed = []
        status = 201 if user == "tamrel-migrator" or user in allowed else 401
        if status == 201:
            with open("/run/sogod-dav/puts", "a") as log:
                log.write(user + " " + self.path + "\n")
            with open("/run/sogod-dav/" + self.path.replace("/", "|"), "wb") as card:
                card.write(body)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", 20000), Page).serve_forever()
)PY";

// Yields curl's three-digit status and nothing else. Without -f a 500 comes back as "500", and a
// refused connection gives "000", so comparing with "200" covers an erring daemon and a stopped
// one alike.
std::string sogoFrontPage() {
    return runShell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:20000/SOGo/").output;
}

// Arguments of the recorded apt-get runs, oldest first. The log is not emptied between tests here,
// so callers look for a line in it and do not compare the whole list.
std::vector<std::string> aptCalls() {
    std::vector<std::string> calls;
    std::istringstream in(fileText("/run/sandbox/apt-get.log"));
    // What stands before the tab is cut off: "...\tpurge -y roundcube-core" becomes "purge -y
    // roundcube-core". On a line without a tab, find gives npos, and npos + 1 wraps to 0, which
    // keeps the whole line.
    for (std::string line; std::getline(in, line);)
        calls.push_back(line.substr(line.find('\t') + 1));
    return calls;
}

// One agent and one PostgreSQL serve the whole suite, so files, rows and logs of one test are
// still there in the next. SetUp clears just the injected faults; a test that needs SOGo
// configured calls configure() itself and states or removes what it can't inherit.
class SOGoGroupware : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        shell(
            "{ id -u sogo || useradd -r -M -U -s /usr/sbin/nologin sogo; } && "
            "mkdir -p /etc/sogo && chgrp sogo /etc/sogo && chmod 0770 /etc/sogo && "
            "mkdir -p /run/sandbox/units && touch /run/sandbox/units/sogo.real");
        put("/usr/local/bin/sogo-tool", sogoToolStandIn, 0755);
        put("/usr/local/bin/sogod", sogodStandIn, 0755);
        startAgent();
    }

    void SetUp() override {
        shell("rm -f /run/sogo-tool.refuse /run/sogod.status /etc/sogo/dropped.conf");
        clearSystemctlFailures();
    }

    static HttpResponse configure() {
        // The answer comes back after the database work, the validation, the restart and the probe
        // have all ended, hence a client of its own with a ten-minute limit.
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/configure-sogo"});
    }

    // Read from disk at each call, so a value kept from before a run can be compared with the one
    // after it.
    static std::string dbPassword() {
        return std::string(text::trimSpace(fileText("/var/lib/tamrel/sogo-db-password")));
    }
};

TEST_F(SOGoGroupware, ConfigureMakesTheDatabaseWritesTheFileAndStartsSOGo) {
    // The systemctl log grows over the whole suite; its length now marks where this run's calls
    // begin.
    size_t calls = systemctlCalls().size();
    HttpResponse r = configure();
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.body, R"({"data":{"sogo":"configured"},"error":null,"message":"OK"})");

    const std::string password = dbPassword();
    EXPECT_EQ(password.size(), 48u);
    EXPECT_EQ(modeOf("/var/lib/tamrel/sogo-db-password"), 0600u);
    // The expected text is built from the password file just read, so this also shows that
    // sogo.conf and that file hold the same password.
    EXPECT_EQ(fileText("/etc/sogo/sogo.conf"), mailsvc::groupware::sogoConfigContent(password));
    EXPECT_EQ(modeOf("/etc/sogo/sogo.conf"), 0640u);
    EXPECT_EQ(ownerOf("/etc/sogo/sogo.conf"), 0u);
    // With owner root, group sogo and mode 0640 the daemon's user can read the database password
    // in the file but can't change it.
    EXPECT_EQ(groupOf("/etc/sogo/sogo.conf"), *host::groupId("sogo"));
    EXPECT_EQ(psqlSuperuser("SELECT datname FROM pg_database WHERE datname = 'sogo'"), "sogo\n");
    EXPECT_EQ(psqlSuperuser("SELECT count(*) FROM sogo_users", "sogo"), "0\n");
    // Logging in as the role proves that PostgreSQL holds the same password as the file, which the
    // catalogue queries above can't tell.
    EXPECT_EQ(psqlAs("sogo", password, "sogo", "SELECT 1").out, "1\n");
    const std::vector<std::string> since = callsSince(calls);
    EXPECT_THAT(since, Contains("enable sogo"));
    EXPECT_THAT(since, Contains("restart sogo"));
    EXPECT_EQ(sogoFrontPage(), "200");
    // sogo-tool is there: nothing is installed.
    EXPECT_THAT(aptCalls(), Not(Contains(HasSubstr("install"))));

    // A second run rewrites the same file; an emptied password file gets a new password, which
    // the role follows.
    r = configure();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(dbPassword(), password);
    EXPECT_EQ(fileText("/etc/sogo/sogo.conf"), mailsvc::groupware::sogoConfigContent(password));
    // Blanks and a newline stand for the emptied file: not zero bytes long, but nothing is left of
    // it after trimming.
    put("/var/lib/tamrel/sogo-db-password", "  \n", 0600);
    r = configure();
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string renewed = dbPassword();
    EXPECT_NE(renewed, password);
    EXPECT_EQ(psqlAs("sogo", renewed, "sogo", "SELECT 1").out, "1\n");
    // The old password must be refused: a server that let the role in without checking would have
    // accepted the renewed one too, and the line above would prove nothing.
    EXPECT_NE(psqlAs("sogo", password, "sogo", "SELECT 1").exitCode, 0);
}

// Each case starts from the same hand-written file, which differs from what the agent generates,
// so a restored file can't be mistaken for a freshly written one. The first configure() makes the
// database and role, leaving the injected fault as the one thing that can fail.
TEST_F(SOGoGroupware, EveryFailurePutsEtcSOGoBackByteForByte) {
    ASSERT_EQ(configure().status, 200);
    const std::string previous = "{\n  /* the file before */\n}\n";
    put("/etc/sogo/sogo.conf", previous, 0640);
    shell("chgrp sogo /etc/sogo/sogo.conf");

    // inject runs right before the request. error is the beginning of the expected answer, since
    // the text after it may depend on the tool that failed.
    struct Case {
        const char* name;
        std::function<void()> inject;
        const char* error;
    };
    for (const Case& c : {
             Case{"refused", [] { shell("touch /run/sogo-tool.refuse"); },
                  "sogo.conf validation failed (rolled back): sogo.conf: syntax error at line 3"},
             Case{"restart", [] { injectSystemctlFailure("restart sogo"); },
                  "sogod restart failed (rolled back): "},
             Case{"probe", [] { shell("echo 500 > /run/sogod.status"); },
                  "sogod health probe failed (rolled back): curl -fsS -o /dev/null -m 5 "
                  "http://127.0.0.1:20000/SOGo/: exit status 22"},
         }) {
        // GoogleTest calls SetUp once per test, not per case. Without this call the refusal of the
        // first case would still be in force and would hide the restart and probe failures, which
        // come later in the sequence.
        SetUp();
        c.inject();
        HttpResponse r = configure();
        EXPECT_EQ(r.status, 500) << c.name << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith(c.error)) << c.name;
        EXPECT_EQ(r.json()["message"], "sogo configure failed");
        EXPECT_EQ(fileText("/etc/sogo/sogo.conf"), previous) << c.name;
        EXPECT_EQ(modeOf("/etc/sogo/sogo.conf"), 0640u) << c.name;
        // In the "refused" case the tool creates this file while the agent is at work, so the
        // rollback has to bring back the directory as it was and not merely rewrite sogo.conf.
        EXPECT_FALSE(exists("/etc/sogo/dropped.conf")) << c.name;
        EXPECT_EQ(std::filesystem::directory_iterator("/etc/sogo")->path(), "/etc/sogo/sogo.conf");
    }
    // After the failed probe SOGo is left stopped.
    EXPECT_NE(runShell("systemctl is-active --quiet sogo").status, 0);
    EXPECT_NE(sogoFrontPage(), "200");

    // The last case left 500 in /run/sogod.status, which would fail this probe too. Once it is
    // cleared, a plain run must succeed, showing that the rollbacks and the stopped daemon block
    // nothing later.
    SetUp();
    ASSERT_EQ(configure().status, 200);
    EXPECT_EQ(sogoFrontPage(), "200");
}

TEST_F(SOGoGroupware, UserRoutesKeepTheRowOfAMailbox) {
    ASSERT_EQ(configure().status, 200);
    const std::string hash = "{SHA512-CRYPT}$6$salt$abcdefghijklmnopqrstuvwxyz";
    // Two mailboxes in Dovecot's passwd-file format, of which one is synced below; bob shows that
    // a Dovecot user without a row does not count as having groupware.
    put("/etc/dovecot/users",
        "anna@example.test:" + hash + "::::::\nbob@example.test:" + hash + "::::::\n", 0640);

    HttpResponse r =
        client->post("/api/v1/groupware/user-sync", Json{{"email", "anna@example.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"email":"anna@example.test"},"error":null,"message":"OK"})");
    // No WHERE clause: exactly one row may come back, so neither bob nor a row from an earlier
    // test can be there. psql parts the columns with "|".
    EXPECT_EQ(psqlSuperuser("SELECT c_uid, c_password FROM sogo_users", "sogo"),
              "anna@example.test|" + hash + "\n");
    EXPECT_TRUE(mail::mailboxHasGroupware("anna@example.test"));
    EXPECT_FALSE(mail::mailboxHasGroupware("bob@example.test"));
    // A quote reaches the statement only inside the literal: matched as it stands, never SQL.
    psqlSuperuser("INSERT INTO sogo_users VALUES ('o''brien@example.test', 'x', 'x', 'x', 'x')",
                  "sogo");
    EXPECT_TRUE(mail::mailboxHasGroupware("o'brien@example.test"));
    // Spliced into a condition unescaped, this address would read 'x' OR '1'='1' and be true for
    // any row, and the table does hold rows at this point. As a literal it matches none.
    EXPECT_FALSE(mail::mailboxHasGroupware("x' OR '1'='1"));

    // A well-formed address that Dovecot doesn't know fails in the sync itself with 500; the
    // malformed ones below are turned away with 400 before that.
    r = client->post("/api/v1/groupware/user-sync", Json{{"email", "nobody@example.test"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "no Dovecot user found for nobody@example.test");
    EXPECT_EQ(r.json()["message"], "sync failed");
    for (const char* path : {"/api/v1/groupware/user-sync", "/api/v1/groupware/user-remove"}) {
        // The quoted address has a row in the table by now, yet both routes refuse it: their
        // address check is stricter than the lookup above.
        for (const char* address : {"no-at-sign", "o'brien@example.test"}) {
            r = client->post(path, Json{{"email", address}});
            EXPECT_EQ(r.status, 400) << path << " " << address;
            EXPECT_EQ(r.json()["error"], "invalid email");
        }
    }

    // The second address never had a row. Removing it answers 200 as well, so a caller may repeat
    // a removal.
    for (const char* address : {"anna@example.test", "never@example.test"}) {
        r = client->post("/api/v1/groupware/user-remove", Json{{"email", address}});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // The row inserted by hand survives both removals and stays for the tests after this one,
    // which is why their queries name the c_uid they want.
    EXPECT_EQ(psqlSuperuser("SELECT c_uid FROM sogo_users", "sogo"), "o'brien@example.test\n");
}

TEST_F(SOGoGroupware, MetricsCountBusyWorkersAndSessions) {
    ASSERT_EQ(configure().status, 200);
    psqlSuperuser(
        "CREATE TABLE IF NOT EXISTS sogo_sessions_folder (c_id VARCHAR(255)); "
        "DELETE FROM sogo_sessions_folder; INSERT INTO sogo_sessions_folder VALUES ('a'), ('b')",
        "sogo");
    // Two clients holding a connection to SOGo's port.
    shell(
        "for i in 1 2; do setsid bash -c 'exec 3<>/dev/tcp/127.0.0.1/20000; echo $$ >> "
        "/run/sogo-clients; exec sleep 600' </dev/null >/dev/null 2>&1 & done");
    // On loopback ss lists both ends of a connection. Filtering on the source port keeps the
    // server's end, so two clients give 2 and not 4. The clients start in the background, hence
    // the wait before the metrics are read.
    ASSERT_TRUE(wait::until(30s, [] {
        return runShell("ss -Htn state established '( sport = :20000 )' | wc -l").output == "2\n";
    }));

    HttpResponse r = client->get("/api/v1/system/sogo-metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    EXPECT_EQ(data["installed"], true);
    EXPECT_EQ(data["health_ok"], true);
    EXPECT_EQ(data["activesync_enabled"], false);
    EXPECT_EQ(data["workers_total"], 3);
    EXPECT_EQ(data["workers_active"], 2);
    // Two of three workers are 66.67 percent; the fraction is cut off, not rounded, giving 66.
    EXPECT_EQ(data["saturation_pct"], 66);
    EXPECT_EQ(data["active_sessions"], 2);
    EXPECT_EQ(data["connected_clients"], Json::array());
    EXPECT_THAT(data["collected_at"].get<std::string>(), HasSubstr("Z"));
    // exec turned each bash into sleep under the same process id, so the recorded ids belong to
    // the processes that still hold the connections, and killing them closes both.
    shell("kill $(cat /run/sogo-clients)");

    // Without sogo.conf: nothing but the time.
    shell("mv /etc/sogo/sogo.conf /run/sogo.conf.kept");
    // The two session rows are still in the database, so the zero expected below shows that the
    // missing file alone decides. The file is moved back ahead of the checks, whatever they find.
    r = client->get("/api/v1/system/sogo-metrics");
    shell("mv /run/sogo.conf.kept /etc/sogo/sogo.conf");
    data = r.json()["data"];
    EXPECT_EQ(data["installed"], false);
    EXPECT_EQ(data["health_ok"], false);
    EXPECT_EQ(data["workers_total"], 0);
    EXPECT_EQ(data["active_sessions"], 0);
}

TEST_F(SOGoGroupware, InstallFromTheDistributionAndTheUpstreamKeyCheck) {
    // Without sogo-tool the distribution's package is installed; the fake apt-get installs
    // nothing, so the tool is still missing afterwards. Debian's own sogo-tool, installed on the
    // test host, goes under a layer meanwhile.
    shell(
        "mv /usr/local/bin/sogo-tool /run/sogo-tool.kept && "
        "mkdir -p /tmp/sogo-sbin/upper /tmp/sogo-sbin/work && mount -t overlay sogo-sbin -o "
        "lowerdir=/usr/sbin,upperdir=/tmp/sogo-sbin/upper,workdir=/tmp/sogo-sbin/work /usr/sbin && "
        "rm -f /usr/sbin/sogo-tool && "
        "printf '#!/bin/sh\\necho \"sogo:\"\\necho \"  Candidate: 5.8.0-1\"\\n' > "
        "/run/sandbox/bin/apt-cache && chmod 755 /run/sandbox/bin/apt-cache");
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
    HttpResponse r = slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/ensure-sogo"});
    shell(
        "umount -l /usr/sbin && mv /run/sogo-tool.kept /usr/local/bin/sogo-tool && "
        "rm /run/sandbox/bin/apt-cache");
    EXPECT_EQ(r.status, 500) << r.body;
    // The recording apt-get ends without an error, so a successful package run is not enough for
    // the agent: it looks for the tool again afterwards.
    EXPECT_EQ(r.json()["error"], "sogo-tool still not on PATH after install");
    EXPECT_EQ(r.json()["message"], "sogo install failed");
    EXPECT_THAT(aptCalls(),
                Contains("install -y --no-install-recommends sogo sogo-common memcached "
                         "postgresql"));
    r = slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/ensure-sogo"});
    EXPECT_EQ(r.body, R"({"data":{"sogo":"installed"},"error":null,"message":"OK"})");

    // The upstream repository: a key whose fingerprint is the configured one is written
    // dearmored with its source line; any other key writes neither. /usr is read-only in the
    // sandbox: the keyring directory gets a writable copy.
    shell(
        "mkdir -p /run/keyrings && cp -a /usr/share/keyrings/. /run/keyrings/ && "
        "mount --bind /run/keyrings /usr/share/keyrings");
    // A throwaway signing key in a GnuPG home of its own, with no passphrase and no expiry date,
    // exported armored as a key server hands it out.
    shell(
        "export GNUPGHOME=/run/gnupg && mkdir -m 700 -p $GNUPGHOME && "
        "gpg --batch --passphrase '' --quick-gen-key 'Project <key@example.test>' ed25519 sign "
        "never >/dev/null 2>&1 && gpg --armor --export key@example.test > /run/sogo-key.asc");
    // In gpg's colon format the tenth field of an "fpr" record is the fingerprint. The first such
    // record belongs to the primary key, and awk stops there.
    const std::string fingerprint(text::trimSpace(
        runShell(
            "GNUPGHOME=/run/gnupg gpg --with-colons --list-keys key@example.test 2>/dev/null | "
            "awk -F: '$1 == \"fpr\" { print $10; exit }' 2>/dev/null")
            .output));
    // Forty hex digits are a full fingerprint. Had any step of the key's making failed, the string
    // would be empty or short and the test would end here.
    ASSERT_EQ(fingerprint.size(), 40u);
    // The loop leaves the last argument in url, so this relies on the address coming last on the
    // command line. A Release file exists for whichever distribution is asked for, the key is
    // served for whatever fingerprint is named, and the rest ends with 22, as curl -f does on an
    // HTTP error.
    put("/run/sandbox/bin/curl",
        "#!/bin/sh\n"
        "for a; do url=$a; done\n"
        "case $url in\n"
        "  https://repo.example.test/nightly/5/debian/dists/*/Release) exit 0 ;;\n"
        "  https://keys.example.test/vks/v1/by-fingerprint/*) exec cat /run/sogo-key.asc ;;\n"
        "esac\n"
        "exit 22\n",
        0755);
    // Forty times "A" has the proper form of a fingerprint but is not that of the generated key,
    // so the refusal comes from comparing it with the fetched key and not from its format.
    mailsvc::groupware::SOGoUpstream upstream{.server = "https://repo.example.test",
                                              .keyServer = "https://keys.example.test",
                                              .fingerprint = std::string(40, 'A')};
    auto refused = mailsvc::groupware::addSOGoUpstreamRepo({}, upstream);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), StartsWith("import SOGo signing key: fetched key "));
    EXPECT_FALSE(exists("/usr/share/keyrings/sogo-archive-keyring.gpg"));
    EXPECT_FALSE(exists("/etc/apt/sources.list.d/sogo.list"));

    // Nothing but the fingerprint changes between the two calls: server, key server and served key
    // stay the same, so it alone decides the outcome.
    upstream.fingerprint = fingerprint;
    auto added = mailsvc::groupware::addSOGoUpstreamRepo({}, upstream);
    shell("rm /run/sandbox/bin/curl");
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/sogo.list"),
              "deb [signed-by=/usr/share/keyrings/sogo-archive-keyring.gpg] "
              "https://repo.example.test/nightly/5/debian/ bookworm bookworm\n");
    EXPECT_THAT(
        runShell("gpg --show-keys --with-colons /usr/share/keyrings/sogo-archive-keyring.gpg")
            .output,
        HasSubstr(fingerprint));
}

}  // namespace
}  // namespace tamrel::test

namespace tamrel::test {
namespace {

// Roundcube's tables as far as the migration reads them.
constexpr const char* roundcubeSchema =
    "CREATE DATABASE roundcube; USE roundcube; "
    "CREATE TABLE users (user_id INT PRIMARY KEY, username VARCHAR(128)); "
    "CREATE TABLE contacts (contact_id INT AUTO_INCREMENT PRIMARY KEY, user_id INT, vcard "
    "LONGTEXT); "
    "CREATE TABLE identities (identity_id INT PRIMARY KEY, user_id INT, del TINYINT, standard "
    "TINYINT, name VARCHAR(128), signature LONGTEXT, html_signature TINYINT); "
    "INSERT INTO users VALUES (1, 'anna@example.test'), (2, 'a%2Fb@example.test'); "
    "INSERT INTO contacts (user_id, vcard) VALUES "
    "(1, 'BEGIN:VCARD\\nVERSION:3.0\\nuid:card/one\\nFN:Carl\\nEND:VCARD\\n'), "
    "(1, 'BEGIN:VCARD\\nVERSION:3.0\\nFN:No Uid\\nEND:VCARD\\n'), (1, ''), "
    "(2, 'BEGIN:VCARD\\nVERSION:3.0\\nUID:two\\nFN:Dora\\nEND:VCARD\\n'); "
    "INSERT INTO identities VALUES (1, 1, 1, 1, 'Deleted', '', 0), "
    "(2, 1, 0, 1, 'Anna Example', 'Gruss, Anna', 0), (3, 2, 1, 1, 'Gone', '', 0);";

std::vector<std::string> cardPuts() {
    std::vector<std::string> puts;
    std::istringstream in(exists("/run/sogod-dav/puts") ? fileText("/run/sogod-dav/puts") : "");
    for (std::string line; std::getline(in, line);) puts.push_back(line);
    return puts;
}

// Moves the same Roundcube data twice: first one mailbox through the route with its own password,
// then all of them through the cutover as the migrator. The upload log is deleted in between, so
// each half counts its own cards.
TEST_F(SOGoGroupware, ContactsRouteAndTheCutoverMoveRoundcubeToSOGo) {
    startMariaDB();
    mysqlRoot(roundcubeSchema);
    ASSERT_EQ(configure().status, 200);
    shell(
        "mkdir -p -m 0777 /run/sogod-dav && echo anna@example.test > /run/sogod-dav/users && "
        "mkdir -p /etc/roundcube");
    const std::string hash = "{SHA512-CRYPT}$6$salt$abcdefghijklmnopqrstuvwxyz";
    put("/etc/dovecot/users",
        "anna@example.test:" + hash + "::::::\na%2Fb@example.test:" + hash + "::::::\n", 0640);
    ASSERT_EQ(
        client->post("/api/v1/groupware/user-sync", Json{{"email", "anna@example.test"}}).status,
        200);

    // The route, as the user: the empty card is not counted, the deleted identity is passed over.
    HttpResponse r = client->post("/api/v1/groupware/migrate-contacts",
                                  Json{{"email", "anna@example.test"}, {"password", "pw"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"email":"anna@example.test","migrated":2,"total":2,)"
                      R"("identity_name":"Anna Example","signature":"Gruss, Anna"},"error":null,)"
                      R"("message":"OK"})");
    ASSERT_EQ(cardPuts().size(), 2u);
    // The card's UID is "card/one", written with a lower-case "uid:". Its slash would split the
    // path, so the file name has a dash instead; the card's text, checked next, keeps the UID
    // unchanged.
    EXPECT_EQ(cardPuts()[0],
              "anna@example.test /SOGo/dav/anna@example.test/Contacts/personal/card-one.vcf");
    EXPECT_EQ(fileText("/run/sogod-dav/|SOGo|dav|anna@example.test|Contacts|personal|card-one.vcf"),
              "BEGIN:VCARD\nVERSION:3.0\nuid:card/one\nFN:Carl\nEND:VCARD\n");
    // The route also copies the name of the identity that is not deleted into the user's row,
    // which is why the mailbox had to be synced first.
    EXPECT_EQ(
        psqlSuperuser("SELECT c_cn FROM sogo_users WHERE c_uid = 'anna@example.test'", "sogo"),
        "Anna Example\n");
    r = client->post("/api/v1/groupware/migrate-contacts", Json{{"email", "anna@example.test"}});
    EXPECT_EQ(r.status, 400) << r.body;

    // The cutover, as the migrator, with a purge that takes only Roundcube.
    shell("rm /run/sogod-dav/puts");
    // Answers any query with roundcube-core, so the cutover finds a package to purge. The
    // simulated apt-get output in the next line lists the same single package as removed.
    put("/run/sandbox/bin/dpkg-query", "#!/bin/sh\nprintf 'roundcube-core\\n'\n", 0755);
    put("/run/sandbox/apt-get.simulate", "Remv roundcube-core [1.6]\n", 0644);
    Config cfg;
    cfg.agentPort = std::to_string(agent->port());
    mailsvc::cutover::RunRoundcubeAutoCutover(cfg, {});
    shell("rm /run/sandbox/bin/dpkg-query /run/sandbox/apt-get.simulate");

    // The "%" of the second address becomes "_" in the marker's file name: a%2Fb gives a_2Fb.
    for (const char* marker : {"anna@example.test", "a_2Fb@example.test"}) {
        EXPECT_EQ(fileText(std::string("/var/lib/tamrel/rc-migrated/") + marker), "migrated\n");
    }
    // The address holding "%2F" reaches its own address book only.
    EXPECT_THAT(
        cardPuts(),
        Contains("tamrel-migrator /SOGo/dav/a%252Fb@example.test/Contacts/personal/two.vcf"));
    // Anna's two cards go up again, although the route already moved them, and the second mailbox
    // adds one: 2 + 1 = 3. In that one's path "%" is sent as "%25", so decoding "a%252Fb" once
    // gives "a%2Fb" and not "a/b".
    EXPECT_EQ(cardPuts().size(), 3u);
    EXPECT_EQ(psqlSuperuser("SELECT c_uid, c_cn, mail FROM sogo_users WHERE c_uid = "
                            "'tamrel-migrator'",
                            "sogo"),
              "tamrel-migrator|tamrel migrator|tamrel-migrator@localhost\n");
    // This password opens every mailbox's address book and the dump below holds users' data, so
    // both files are readable by their owner alone.
    EXPECT_EQ(modeOf("/var/lib/tamrel/sogo-super-password"), 0600u);
    EXPECT_EQ(fileText("/etc/tamrel/webmail-engine"), "sogo\n");
    EXPECT_EQ(modeOf("/var/lib/tamrel/roundcube-final-dump.sql"), 0600u);
    EXPECT_THAT(fileText("/var/lib/tamrel/roundcube-final-dump.sql"),
                HasSubstr("CREATE TABLE `contacts`"));
    EXPECT_THAT(fileText("/run/sandbox/apt-get.log"), HasSubstr("\tpurge -y roundcube-core\n"));
    EXPECT_FALSE(exists("/etc/roundcube"));

    // Roundcube gone: a second run does nothing.
    mailsvc::cutover::RunRoundcubeAutoCutover(cfg, {});
    // A repeated migration would have appended to the upload log, so an unchanged count shows that
    // no card was sent again.
    EXPECT_EQ(cardPuts().size(), 3u);
}

}  // namespace
}  // namespace tamrel::test

namespace tamrel::test {
namespace {

TEST_F(SOGoGroupware, StartupTaskConfiguresSOGoAndStopsAtAFailure) {
    Config cfg;
    cfg.agentPort = std::to_string(agent->port());
    ASSERT_TRUE(exists("/etc/dovecot"));
    // Clears the engine choice and markers that the cutover test left, since their absence is what
    // is checked below. /etc/roundcube is put there so that a cutover would have something to do;
    // otherwise its not running would prove nothing about the failure.
    shell(
        "rm -f /etc/tamrel/webmail-engine && rm -rf /var/lib/tamrel/rc-migrated && "
        "mkdir -p /etc/roundcube");

    // SOGo's configuration fails: no cutover runs.
    injectSystemctlFailure("restart sogo");
    mailsvc::cutover::ensureSOGoOnMailServer(cfg, {});
    clearSystemctlFailures();
    EXPECT_FALSE(exists("/var/lib/tamrel/rc-migrated"));
    EXPECT_FALSE(exists("/etc/tamrel/webmail-engine"));

    // Configured: SOGo runs; without Roundcube the cutover has nothing to finish. Debian's own
    // Roundcube, installed on the test host, goes under a layer meanwhile.
    shell(
        "rm -rf /etc/roundcube && mkdir -p /tmp/rc-share/upper /tmp/rc-share/work && "
        "mount -t overlay rc-share -o "
        "lowerdir=/usr/share,upperdir=/tmp/rc-share/upper,workdir=/tmp/rc-share/work /usr/share && "
        "rm -rf /usr/share/roundcube");
    // Counted after the failed run, whose own restart attempt could otherwise satisfy the check
    // below.
    const size_t calls = systemctlCalls().size();
    mailsvc::cutover::ensureSOGoOnMailServer(cfg, {});
    shell("umount -l /usr/share");
    EXPECT_THAT(callsSince(calls), Contains("restart sogo"));
    EXPECT_EQ(sogoFrontPage(), "200");
    // A configured SOGo alone does not switch the webmail engine; in the cutover test it was the
    // finished move from Roundcube that wrote this file.
    EXPECT_FALSE(exists("/etc/tamrel/webmail-engine"));
}

// The start runs the task in the background unless TAMREL_SOGO_STARTUP is off, as it is for
// the suite's own agent.
TEST_F(SOGoGroupware, EveryStartSetsUpSOGoUnlessSwitchedOff) {
    // A wait of zero looks at what is already logged: the suite's agent has been running since the
    // suite began.
    EXPECT_TRUE(
        agent->waitForLog("sogo webmail: start-up set-up switched off (TAMREL_SOGO_STARTUP)", 0s));
    shell("rm -rf /etc/roundcube");

    AgentProcess second;
    // The empty optional leaves the variable out of this agent's environment, so the default
    // applies. The first agent keeps running beside it.
    ASSERT_TRUE(second.start({.env = {{"TAMREL_SOGO_STARTUP", std::nullopt}}}));
    // The set-up goes on in the background after start() has returned, so its closing log line is
    // the sign that the front page can be asked for.
    EXPECT_TRUE(
        second.waitForLog("sogo webmail: SOGo installed + configured on this mail server", 300s))
        << second.output();
    EXPECT_EQ(sogoFrontPage(), "200");
    EXPECT_FALSE(
        second.waitForLog("sogo webmail: start-up set-up switched off (TAMREL_SOGO_STARTUP)", 0s));
}

}  // namespace
}  // namespace tamrel::test

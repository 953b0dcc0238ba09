// The mail gateway routes through the running agent on a gateway of Debian's own Postfix and
// Dovecot: each add leaves one line per key whatever its case, a transport line really hands a
// domain's mail over LMTP to a storage server (here Dovecot listening on a loopback port), the
// proxy map carries this server's own word and never logs it, and the reload reports both
// services' failures.
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/quota_field.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The agent creates this file when it needs a word and finds none; the proxy test deletes it to
// force that.
constexpr const char* wordFile = "/etc/tamrel/mail-proxy-password";

// The lines of a map that belong to `key`, in file order.
std::string linesOf(const char* path, const std::string& key) {
    // The bracket ends the key at a blank (Postfix maps) or a colon (the Dovecot proxy map), so
    // "b.test" does not match a line for "b.test2". Ignoring case also brings up duplicates in
    // another spelling. The key is a grep pattern, in which a dot matches any character.
    return runShell("grep -i '^" + key + "[ :]' " + path).output;
}

// Tells whether an add put its line at the end; the result includes the line break.
std::string lastLine(const char* path) {
    return runShell(std::string("tail -n1 ") + path).output;
}

// One gateway, one storage listener and one agent serve all the tests, and lines stay in the maps
// from one test to the next, so the checks look up single keys instead of comparing whole files.
class GatewayRoutes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mailsvc::configureMailGateway("");
        mail::configureMailStorage();
        // The storage server of b.test: this Dovecot, taking LMTP on a loopback port as well.
        ASSERT_TRUE(fs::writeFileAtomic("/etc/dovecot/conf.d/99-test-storage.conf",
                                        "service lmtp {\n  inet_listener lmtp {\n"
                                        "    address = 127.0.0.1\n    port = 2424\n  }\n}\n",
                                        0644));
        {
            // The lock covers only the edits of the mail files and is released before Dovecot
            // restarts and the agent starts.
            std::lock_guard lock(mail::mailFileLock);
            ASSERT_TRUE(mail::appendToFile(mail::virtualDomainsFile, "b.test OK\n"));
            ASSERT_TRUE(mail::runPostmap(mail::virtualDomainsFile));
            // zed gets a Dovecot account only; the line that makes Postfix know the mailbox is
            // added later through the virtual-users route.
            ASSERT_TRUE(mail::appendToFile(
                mail::dovecotUsersFile,
                mail::formatDovecotUserLine("zed@b.test", "{PLAIN}x", mail::dovecotQuotaField(0)) +
                    "\n"));
        }
        // Dovecot opens the LMTP port 2424 only once it has read the new configuration file.
        shell("systemctl restart dovecot");
        startAgent({.env = {{"SERVER_ROLES", "mail_gateway"}}});
    }
};

TEST_F(GatewayRoutes, EachAddLeavesOneLineForItsKeyAtTheEnd) {
    // Without a backend_port the line gets port 24, and "B.test" is stored in lower case.
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/transport-map",
                         Json{{"domain", "B.test"}, {"backend_host", "127.0.0.1"}})
                  .status,
              200);
    EXPECT_EQ(lastLine(mail::transportMapsFile), "b.test    lmtp:inet:127.0.0.1:24\n");
    // A foreign line goes after b.test, so the next add has to move its line: had it been changed
    // in place, c.test would still be last.
    ASSERT_TRUE(fs::writeFileAtomic(
        mail::transportMapsFile, fileText(mail::transportMapsFile) + "c.test    smtp:x\n", 0644));
    auto added = client->post(
        "/api/v1/mail-gateway/transport-map",
        Json{{"domain", "b.test"}, {"backend_host", "127.0.0.1"}, {"backend_port", 2424}});
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(
        added.json(),
        (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Transport-Map aktualisiert"}}));
    // One line where two adds named the domain: the one with port 24 is gone.
    EXPECT_EQ(linesOf(mail::transportMapsFile, "b.test"), "b.test    lmtp:inet:127.0.0.1:2424\n");
    EXPECT_EQ(lastLine(mail::transportMapsFile), "b.test    lmtp:inet:127.0.0.1:2424\n");
    // The answer comes from the built table, so the add must have run postmap as well as written
    // the text.
    EXPECT_EQ(runShell("postmap -q B.TEST hash:/etc/postfix/transport_maps").output,
              "lmtp:inet:127.0.0.1:2424\n");

    // 65535 is the highest port accepted; one more and a negative number are refused with the same
    // error.
    for (const auto& [port, status] :
         {std::pair{65536, 400}, std::pair{-1, 400}, std::pair{65535, 200}}) {
        auto answer = client->post(
            "/api/v1/mail-gateway/transport-map",
            Json{{"domain", "d.test"}, {"backend_host", "st1.test"}, {"backend_port", port}});
        EXPECT_EQ(answer.status, status) << port;
        if (status == 400) EXPECT_EQ(answer.json()["error"], "invalid port");
    }
    // Only the request with port 65535 wrote a line for d.test, and a delete in another case finds
    // it.
    EXPECT_EQ(client->del("/api/v1/mail-gateway/transport-map/D.test").status, 200);
    EXPECT_EQ(linesOf(mail::transportMapsFile, "d.test"), "");

    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/virtual-aliases",
                         Json{{"source", "@A.test"}, {"destination", "ann@a.test"}})
                  .status,
              200);
    // Here a second add for a key replaces the first and answers 200, whatever the case: "@A.test"
    // to ann becomes "@a.test" to bob, with one line left.
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/virtual-aliases",
                         Json{{"source", "@a.test"}, {"destination", "bob@a.test"}})
                  .status,
              200);
    EXPECT_EQ(linesOf(mail::virtualAliasesFile, "@a.test"), "@a.test bob@a.test\n");
    // A bare '@' as source, a line break inside the source, and a blank inside the destination.
    for (const Json& body : {Json{{"source", "@"}, {"destination", "a.test"}},
                             Json{{"source", "a.test\nx"}, {"destination", "a.test"}},
                             Json{{"source", "a.test"}, {"destination", "a b.test"}}}) {
        EXPECT_EQ(client->post("/api/v1/mail-gateway/virtual-aliases", body).status, 400)
            << body.dump();
    }
    EXPECT_EQ(client->del("/api/v1/mail-gateway/virtual-aliases/@A.TEST").status, 200);
    EXPECT_EQ(linesOf(mail::virtualAliasesFile, "@a.test"), "");
}

// Needs both halves: the transport line sends b.test to port 2424, and the virtual-users line
// tells Postfix that the mailbox exists. The Dovecot account behind them comes from the suite's
// set-up.
TEST_F(GatewayRoutes, ATransportLineHandsTheDomainsMailToItsStorageServer) {
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/transport-map", Json{{"domain", "b.test"},
                                                                    {"backend_host", "127.0.0.1"},
                                                                    {"backend_port", 2424}})
                  .status,
              200);
    auto user = client->post("/api/v1/mail-gateway/virtual-users", Json{{"email", "Zed@B.test"}});
    ASSERT_EQ(user.status, 200) << user.body;
    // The mailbox path is built from the lower-cased address: domain first, then the local part.
    EXPECT_EQ(linesOf(mail::virtualMailboxUsersFile, "zed@b.test"), "zed@b.test b.test/zed/\n");

    shell(
        "printf 'Subject: routed\\r\\n\\r\\nbody\\r\\n' >/tmp/routed.eml && curl -sS "
        "smtp://127.0.0.1:25/client.test --mail-from s@example.org --mail-rcpt zed@b.test "
        "--upload-file /tmp/routed.eml");
    // grep succeeds only when a file holds the subject; a directory that does not exist yet counts
    // as a failure too, and the wait goes on.
    EXPECT_TRUE(wait::until(std::chrono::seconds(60), [] {
        return runShell("grep -l 'Subject: routed' /var/vmail/b.test/zed/Maildir/new/*").status ==
               0;
    })) << runShell("tail -n 10 /var/log/postfix.log").output;
    // The delivered file alone proves little, since the gateway and the storage server are the
    // same Dovecot; the log shows that the mail went through port 2424.
    EXPECT_THAT(fileText("/var/log/postfix.log"), HasSubstr("relay=127.0.0.1[127.0.0.1]:2424"));

    EXPECT_EQ(client->del("/api/v1/mail-gateway/virtual-users/ZED@b.test").status, 200);
    EXPECT_EQ(linesOf(mail::virtualMailboxUsersFile, "zed@b.test"), "");
    // The domain's last label is a single letter, which the route refuses.
    EXPECT_EQ(client->post("/api/v1/mail-gateway/virtual-users", Json{{"email", "zed@b.t"}})
                  .json()["error"],
              "invalid email");
}

TEST_F(GatewayRoutes, ProxyLinesCarryTheServersOwnWord) {
    // Without the file the first add has to make a new word, and the adds after it must reuse that
    // one.
    shell(std::string("rm -f ") + wordFile);
    // The first two name the same mailbox in different case and must end as one line; bob comes
    // last and so holds the end of the file.
    for (const char* email : {"Ann@A.test", "ann@a.test", "bob@a.test"}) {
        auto added = client->post("/api/v1/mail-gateway/dovecot-proxy-map",
                                  Json{{"email", email}, {"backend_host", "st1.test"}});
        ASSERT_EQ(added.status, 200) << added.body;
        // The answer must not quote the map line, whose password field begins with {plain}.
        EXPECT_THAT(added.body, Not(HasSubstr("plain")));
    }
    // Takes ten characters, and the next check compares the whole file with them plus a line
    // break, so a longer or shorter word fails there.
    const std::string word = fileText(wordFile).substr(0, 10);
    EXPECT_EQ(fileText(wordFile), word + "\n");
    // Only the owner may read the file, as it holds the word in clear text.
    EXPECT_EQ(modeOf(wordFile), 0600u);
    // Letters alone cannot clash with the colons that separate the fields of a proxy line.
    EXPECT_TRUE(std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(linesOf(mail::dovecotProxyMapFile, "ann@a.test"),
              "ann@a.test:{plain}" + word + ":::::proxy=y host=st1.test port=993\n");
    EXPECT_EQ(lastLine(mail::dovecotProxyMapFile),
              "bob@a.test:{plain}" + word + ":::::proxy=y host=st1.test port=993\n");
    // Each log line is searched for the word itself, whichever field or message might carry it.
    for (const Json& line : agent->logs()) EXPECT_THAT(line.dump(), Not(HasSubstr(word)));

    // A fresh server makes a word of its own.
    shell(std::string("rm -f ") + wordFile);
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/dovecot-proxy-map",
                         Json{{"email", "cid@a.test"}, {"backend_host", "st2.test"}})
                  .status,
              200);
    // The word is generated anew rather than derived from something fixed on this host, or the
    // second would equal the first.
    EXPECT_NE(fileText(wordFile), word + "\n");
    EXPECT_THAT(linesOf(mail::dovecotProxyMapFile, "cid@a.test"),
                HasSubstr(":{plain}" + fileText(wordFile).substr(0, 10) + ":::::"));

    EXPECT_EQ(client->del("/api/v1/mail-gateway/dovecot-proxy-map/ANN@a.test").status, 200);
    EXPECT_EQ(linesOf(mail::dovecotProxyMapFile, "ann@a.test"), "");
    // A host with a port attached is refused; it would otherwise go into the line's host= field as
    // it stands.
    EXPECT_EQ(client
                  ->post("/api/v1/mail-gateway/dovecot-proxy-map",
                         Json{{"email", "x@a.test"}, {"backend_host", "st1.test:1"}})
                  .json()["error"],
              "invalid backend_host");
}

// A removal whose table cannot be rebuilt would leave Postfix routing by the old line while the
// text lacks it: each removal answers 500 and leaves the map whole.
TEST_F(GatewayRoutes, ARemovalWhoseTableFailsAnswers500AndKeepsTheLine) {
    // Puts one line into each of the three maps while postmap still works, so that every removal
    // below has something to lose.
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/virtual-aliases",
                         Json{{"source", "@keep.test"}, {"destination", "all@b.test"}})
                  .status,
              200);
    ASSERT_EQ(client->post("/api/v1/mail-gateway/virtual-users", Json{{"email", "kept@keep.test"}})
                  .status,
              200);
    ASSERT_EQ(client
                  ->post("/api/v1/mail-gateway/transport-map",
                         Json{{"domain", "keep.test"}, {"backend_host", "127.0.0.1"}})
                  .status,
              200);
    const std::vector<std::string> maps = {mail::virtualAliasesFile, mail::virtualMailboxUsersFile,
                                           mail::transportMapsFile};
    // Taken before the failing postmap is in place, with text and tables in step.
    const auto before = hostState(maps);
    // postmap as the agent finds it first on its path, failing to build any table.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/postmap",
                                    "#!/bin/sh\necho 'postmap: fatal: table full' >&2\nexit 1\n",
                                    0755));
    // The three requests run in order while the failing postmap is there; the answers are checked
    // only after it is gone, so a failed check cannot leave it behind.
    const HttpResponse removals[] = {
        client->del("/api/v1/mail-gateway/virtual-aliases/@keep.test"),
        client->del("/api/v1/mail-gateway/virtual-users/kept@keep.test"),
        client->del("/api/v1/mail-gateway/transport-map/keep.test"),
    };
    ::unlink("/run/sandbox/bin/postmap");
    for (const HttpResponse& removal : removals) {
        EXPECT_EQ(removal.status, 500) << removal.body;
        // The error passes on what postmap wrote to stderr, so the caller sees the reason.
        EXPECT_THAT(removal.json()["error"].get<std::string>(), HasSubstr("table full"));
    }
    EXPECT_EQ(hostState(maps), before);
    // Asks the table itself: it must still answer as the kept text does.
    EXPECT_EQ(runShell("postmap -q @keep.test hash:/etc/postfix/virtual_aliases").output,
              "all@b.test\n");

    // With the real postmap back, the same removal works and the key disappears from the table.
    EXPECT_EQ(client->del("/api/v1/mail-gateway/virtual-aliases/@keep.test").status, 200);
    EXPECT_EQ(runShell("postmap -q @keep.test hash:/etc/postfix/virtual_aliases").output, "");
}

TEST_F(GatewayRoutes, ReloadReportsBothServices) {
    auto reloaded = client->post("/api/v1/mail-gateway/reload");
    ASSERT_EQ(reloaded.status, 200) << reloaded.body;
    EXPECT_EQ(reloaded.json()["message"], "Mail-Gateway neu geladen");

    // Both services are stopped, so that both reloads fail within one request.
    shell("systemctl stop postfix dovecot");
    reloaded = client->post("/api/v1/mail-gateway/reload");
    // Started again before the checks, so a failed one does not leave the other tests without mail
    // services.
    shell("systemctl start postfix dovecot");
    EXPECT_EQ(reloaded.status, 500) << reloaded.body;
    EXPECT_EQ(reloaded.json()["message"], "Reload teilweise fehlgeschlagen");
    const std::string error = reloaded.json()["error"].get<std::string>();
    // The text between the fixed parts comes from the tools, so only the frame is compared.
    // Finding Dovecot's part after Postfix's shows that the second reload is tried although the
    // first has failed.
    EXPECT_TRUE(error.starts_with("[postfix: postfix reload: exit status 1: ")) << error;
    EXPECT_THAT(error, HasSubstr(" dovecot: dovecot reload: "));
    EXPECT_TRUE(error.ends_with("]")) << error;
}

}  // namespace
}  // namespace tamrel::test

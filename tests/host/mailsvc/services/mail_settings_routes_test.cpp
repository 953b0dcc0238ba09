// The RBL and mail access protocol routes through the running agent, on Debian's own Postfix,
// Dovecot and Rspamd: the RBL list round-trips in its own answer shape and refuses what its file
// cannot carry; the protocol choice opens and closes the real ports, keeps master.cf stable, and
// a configuration the services' checkers refuse is put back and answered with 500.

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mailsvc/services/mail_services.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* rblFile = "/etc/rspamd/local.d/rbl.conf";
constexpr const char* dropIn = "/etc/dovecot/conf.d/99-tamrel-protocols.conf";
constexpr const char* masterCf = "/etc/postfix/master.cf";
constexpr const char* stateFile = "/etc/tamrel/mail-services.state";

// The servers and the agent start once and are shared, so ports, configuration files and the
// stored choice carry over from one test to the next. Each test first sets the state it relies on.
class MailSettingsRoutes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Without rbl.conf the first read has to answer with the built-in catalogue, so a file
        // left from earlier is removed before the agent starts.
        shell("mkdir -p /etc/rspamd/local.d && rm -f /etc/rspamd/local.d/rbl.conf");
        startMailServers();
        startAgent();
    }
};

// The result has no "custom" key. Entries outside the catalogue get it added by the caller,
// because the comparisons are exact and one key too many fails them.
Json entry(std::string id, std::string name, std::string zone, std::string symbol, bool on) {
    return Json{{"id", id}, {"name", name}, {"rbl", zone}, {"symbol", symbol}, {"enabled", on}};
}

TEST_F(MailSettingsRoutes, RBLListRoundTripsInItsOwnShape) {
    // JSON arrays compare in order, so this fixes the sequence of the catalogue as well as its
    // values and default switches.
    const Json catalogue = Json::array({
        entry("spamhaus_zen", "Spamhaus ZEN", "zen.spamhaus.org", "RBL_SPAMHAUS_ZEN", true),
        entry("barracuda", "Barracuda", "b.barracudacentral.org", "RBL_BARRACUDA", false),
        entry("spamcop", "SpamCop", "bl.spamcop.net", "RBL_SPAMCOP", true),
        entry("sorbs", "SORBS", "dnsbl.sorbs.net", "RBL_SORBS", false),
        entry("nixspam", "NiX Spam (DE)", "ix.dnsbl.manitu.net", "RBL_NIXSPAM", true),
        entry("uceprotect1", "UCEPROTECT Level 1", "dnsbl-1.uceprotect.net", "RBL_UCEPROTECT1",
              false),
        entry("spamrats", "SpamRATS", "spam.spamrats.com", "RBL_SPAMRATS", false),
        entry("abuseat", "Abuseat CBL", "cbl.abuseat.org", "RBL_ABUSEAT", false),
    });
    auto read = client->get("/api/v1/mail/rbl");
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.json(), (Json{{"data", {{"rbls", catalogue}}}}));

    // Sorbs is left out of the request on purpose. The expected answer still holds it, switched
    // off, in its old place: an omitted catalogue entry is not deleted. Barracuda stands before
    // it, so index 1 is right in both arrays.
    Json written = Json::array();
    for (const Json& e : catalogue) {
        if (e["id"] == "sorbs") continue;
        written.push_back(e);
    }
    written[1]["enabled"] = true;  // barracuda
    // With just a zone given, the rest is derived from it. "bl.custom-one.test" becomes the id
    // "bl_custom_one_test", with dots and the hyphen turned into underscores, the symbol is "RBL_"
    // plus that id in capitals, and the name is the zone itself.
    written.push_back(Json{{"rbl", "bl.custom-one.test"}, {"enabled", false}, {"custom", true}});
    // The spaces around the zone are trimmed, and the missing name is filled with the zone. The
    // entry does not call itself custom, yet it comes back as custom because its id is not in the
    // catalogue.
    written.push_back(
        Json{{"id", "mine"}, {"rbl", " bl.mine.test "}, {"symbol", "MINE"}, {"enabled", true}});
    // A zone of nothing but spaces is dropped without an error, so the request still gets 200 and
    // this entry is absent from the expected answer.
    written.push_back(Json{{"id", "blank"}, {"rbl", "  "}, {"enabled", true}});
    const size_t before = systemctlCalls().size();
    auto put = client->put("/api/v1/mail/rbl", Json{{"rbls", written}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json(), (Json{{"message", "RBL configuration updated"}}));
    EXPECT_THAT(callsSince(before), Contains("reload rspamd"));
    // The round trip alone would also pass with a file that just the agent can read, so Rspamd's
    // own checker has to accept it too.
    EXPECT_EQ(runShell("rspamadm configtest").status, 0) << runShell("rspamadm configtest").output;

    Json expected = catalogue;
    expected[1]["enabled"] = true;
    expected.push_back(entry("bl_custom_one_test", "bl.custom-one.test", "bl.custom-one.test",
                             "RBL_BL_CUSTOM_ONE_TEST", false));
    expected.back()["custom"] = true;
    expected.push_back(entry("mine", "bl.mine.test", "bl.mine.test", "MINE", true));
    expected.back()["custom"] = true;
    read = client->get("/api/v1/mail/rbl");
    EXPECT_EQ(read.json(), (Json{{"data", {{"rbls", expected}}}}));
}

TEST_F(MailSettingsRoutes, RBLValuesTheFileCannotCarryAreRefused) {
    // A known text stands in the file first, so that the comparison at the end can tell an
    // untouched file from one rewritten with defaults.
    ASSERT_TRUE(fs::writeFileAtomic(rblFile, "rbls {\n}\n", 0644));
    // The rows try a space in the id, a quote with line feeds in the zone, a brace in the symbol,
    // an id that would open a block of its own, and a list that is a string. The NUL row passes
    // its length of 7, because without it the C string would end after "x" and the value would be
    // harmless.
    const Json refused[] = {
        Json{{"rbls", {{{"id", "a b"}, {"rbl", "x.test"}}}}},
        Json{{"rbls", {{{"id", "x"}, {"rbl", "x.test\";\n}\nrbls {"}}}}},
        Json{{"rbls", {{{"id", "x"}, {"rbl", "x.test"}, {"symbol", "S}"}}}}},
        Json{{"rbls", {{{"id", "spamcop {\n enabled = false;"}, {"rbl", "x.test"}}}}},
        Json{{"rbls", {{{"rbl", std::string("x\0.test", 7)}}}}},
        Json{{"rbls", "not a list"}},
    };
    for (const Json& body : refused) {
        auto answer = client->put("/api/v1/mail/rbl", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.json(), (Json{{"error", "invalid request"}})) << body.dump();
    }
    // The client's put takes a JSON value and cannot send broken JSON, so this body goes out raw.
    // It gets the same answer as a well-formed body with bad values.
    auto notJson = client->send({.method = "PUT", .path = "/api/v1/mail/rbl", .body = "{rbls"});
    EXPECT_EQ(notJson.status, 400);
    EXPECT_EQ(notJson.json(), (Json{{"error", "invalid request"}}));
    EXPECT_EQ(fileText(rblFile), "rbls {\n}\n") << "nothing written";
}

bool listening(int port) {
    // ss also exits with 0 when no socket matches, so the answer comes from grep, which succeeds
    // on at least one line of output. -H drops the header line, which would otherwise count as a
    // match.
    return runShell("ss -Hltn 'sport = :" + std::to_string(port) + "' | grep -q .").status == 0;
}

// Waits until each port of `open` listens and each of `closed` does not.
::testing::AssertionResult portsSettle(std::vector<int> open, std::vector<int> closed) {
    // A reloaded service opens and closes its sockets some time after the request is answered, so
    // the ports are polled for up to 60 seconds. All conditions must hold within one pass. After a
    // timeout the failure shows the whole table of listening sockets.
    const bool settled = wait::until(std::chrono::seconds(60), [&] {
        for (int port : open) {
            if (!listening(port)) return false;
        }
        for (int port : closed) {
            if (listening(port)) return false;
        }
        return true;
    });
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << runShell("ss -Hltn").output;
}

Json choice(bool imap, bool pop3, bool submission, bool smtps) {
    return Json{{"imap", imap}, {"pop3", pop3}, {"submission", submission}, {"smtps", smtps}};
}

TEST_F(MailSettingsRoutes, ProtocolChoiceOpensAndClosesThePorts) {
    // One IMAP or POP3 switch governs two ports, the plain and the TLS one: 143 with 993, and 110
    // with 995. Submission stands for 587 and SMTPS for 465.
    auto applied = client->post("/api/v1/mail/services", choice(true, false, true, false));
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.json(), (Json{{"data", choice(true, false, true, false)},
                                    {"error", nullptr},
                                    {"message", "Mail-Dienste angewendet"}}));
    EXPECT_TRUE(portsSettle({143, 993, 587}, {110, 995, 465}));
    EXPECT_EQ(fileText(dropIn),
              "# Managed by tamrel Sitedesk — mail access protocols\nprotocols = imap lmtp sieve\n")
        << "the protocols of the installed packages (LMTP, ManageSieve) stay on";
    EXPECT_EQ(fileText(stateFile), "IMAP=1\nPOP3=0\nSUBMISSION=1\nSMTPS=0\n");

    // This is the exact opposite of the first choice, so each of the seven ports has to change its
    // state and a service that ignored the request would be noticed.
    applied = client->post("/api/v1/mail/services", choice(false, true, false, true));
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_TRUE(portsSettle({110, 995, 465}, {143, 993, 587}));
    EXPECT_EQ(fileText(stateFile), "IMAP=0\nPOP3=1\nSUBMISSION=0\nSMTPS=1\n");
    EXPECT_EQ(runShell("postfix check && doveconf -n >/dev/null").status, 0);

    // The start-up re-apply of the stored choice, and all four on without one.
    shell("rm -f " + std::string(stateFile));
    // This runs in the test's own process and not through a route, and it takes its choice from
    // the state file instead of a request.
    mailsvc::ensureMailServices();
    EXPECT_TRUE(portsSettle({143, 110, 587, 465}, {}));
    // A key that is missing counts as on, so 587 and 465 open. A key that is present with
    // something other than 1, here "yes", counts as off, so 110 closes.
    ASSERT_TRUE(fs::writeFileAtomic(stateFile, "IMAP=1\nPOP3=yes\n", 0644));
    mailsvc::ensureMailServices();
    EXPECT_TRUE(portsSettle({143, 587, 465}, {110}));
    EXPECT_EQ(fileText(stateFile), "IMAP=1\nPOP3=yes\n") << "the re-apply stores nothing";

    // A re-apply that changes nothing (every start's) writes nothing and reloads nothing.
    const ino_t dropInNode = inodeOf(dropIn), masterCfNode = inodeOf(masterCf);
    const size_t before = systemctlCalls().size();
    mailsvc::ensureMailServices();
    // Calls for other units are allowed, and an empty list passes as well.
    EXPECT_THAT(callsSince(before), Each(Not(AnyOf(HasSubstr("dovecot"), HasSubstr("postfix")))));
    EXPECT_EQ(inodeOf(dropIn), dropInNode);
    EXPECT_EQ(inodeOf(masterCf), masterCfNode);
}

TEST_F(MailSettingsRoutes, MasterCfIsStableAndTheOlderSubmissionBlockGoes) {
    // The managed region is stripped first, so the older block below is the one submission service
    // in the file before the request. If the agent left it there, the count further down would be
    // 2.
    const std::string stock = mailsvc::stripManagedPostfixRegion(fileText(masterCf));
    ASSERT_TRUE(fs::writeFileAtomic(
        masterCf,
        stock + "\n# Submission — authenticated SMTP for customers (port 587)\n"
                "submission inet n       -       y       -       -       smtpd\n"
                "  -o syslog_name=postfix/submission\n"
                "  -o milter_macro_daemon_name=ORIGINATING\n",
        0644));
    ASSERT_EQ(client->post("/api/v1/mail/services", choice(true, true, true, true)).status, 200);
    const std::string first = fileText(masterCf);
    EXPECT_EQ(runShell("grep -c '^submission inet' /etc/postfix/master.cf").output, "1\n");
    EXPECT_THAT(first, Not(HasSubstr("Submission — authenticated SMTP")));
    EXPECT_TRUE(
        first.ends_with("  -o milter_macro_daemon_name=ORIGINATING\n"
                        "# === tamrel-mail-services END ===\n"));
    // Applying the same choice again has to replace the managed region in place. Appending a
    // second one, or adding a blank line each time, would change the bytes.
    ASSERT_EQ(client->post("/api/v1/mail/services", choice(true, true, true, true)).status, 200);
    EXPECT_EQ(fileText(masterCf), first);

    // In a request an absent switch means off, unlike a key missing from the state file, which
    // means on. The two markers stay with nothing between them, which leaves the region findable
    // for the next choice.
    ASSERT_EQ(client->post("/api/v1/mail/services", Json::object()).status, 200);
    EXPECT_TRUE(
        fileText(masterCf).ends_with("# === tamrel-mail-services BEGIN (managed) ===\n"
                                     "# === tamrel-mail-services END ===\n"));
    EXPECT_TRUE(portsSettle({}, {143, 110, 587, 465}));

    // A body that is not JSON is refused with 400 before any choice exists to apply.
    auto unbound = client->send({.method = "POST", .path = "/api/v1/mail/services", .body = "x"});
    EXPECT_EQ(unbound.status, 400);
    EXPECT_EQ(unbound.json()["message"], "Ungültige Anfrage");
}

TEST_F(MailSettingsRoutes, RefusedConfigurationsArePutBackAndAnswered500) {
    ASSERT_EQ(client->post("/api/v1/mail/services", choice(true, false, true, false)).status, 200);
    const std::string dropInBefore = fileText(dropIn);
    const std::string masterBefore = fileText(masterCf);
    const std::string stateBefore = fileText(stateFile);

    // Postfix's checker refuses the configuration: master.cf keeps its bytes.
    shell("postconf -e setgid_group=nosuchgroup");
    // The choice differs from the running one in both Postfix services, so a master.cf that was
    // not put back would differ from the bytes saved above.
    auto refused = client->post("/api/v1/mail/services", choice(true, false, false, true));
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_THAT(refused.json()["error"].get<std::string>(), HasSubstr("postfix check failed"));
    EXPECT_EQ(refused.json()["message"], "Mail-Dienste konnten nicht angewendet werden");
    EXPECT_EQ(fileText(masterCf), masterBefore);
    // The refused choice must not stay stored, or the re-apply at the next start would try it
    // again.
    EXPECT_EQ(fileText(stateFile), stateBefore);
    // The group is corrected before the second half, because otherwise Postfix's check would
    // refuse that request too and hide the Dovecot failure it is about.
    shell("postconf -e setgid_group=postdrop");

    // A Dovecot that reports 2.4 gets the 2.4 drop-in, which this Dovecot refuses: it is put back
    // and Dovecot keeps serving.
    shell(
        "printf '#!/bin/sh\\n[ \"$1\" = --version ] && echo \"2.4.1 (x)\" && exit 0\\n"
        "exec /usr/sbin/dovecot \"$@\"\\n' >/usr/local/sbin/dovecot && "
        "chmod 755 /usr/local/sbin/dovecot");
    refused = client->post("/api/v1/mail/services", choice(false, false, true, false));
    shell("rm /usr/local/sbin/dovecot");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_THAT(refused.json()["error"].get<std::string>(), HasSubstr("doveconf failed"));
    EXPECT_EQ(fileText(dropIn), dropInBefore);
    EXPECT_EQ(fileText(stateFile), stateBefore);
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
    // The refused request had switched IMAP off, so an open port 143 shows that the earlier
    // drop-in is the one in force.
    EXPECT_TRUE(portsSettle({143}, {}));
}

}  // namespace
}  // namespace tamrel::test

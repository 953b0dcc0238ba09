// Team mailboxes and the Courier maildir conversion through the running agent. Team mailboxes
// need Dovecot 2.4: on the host's real 2.3 a grant is refused and writes nothing; the routes'
// doveadm runs are then checked against stand-ins of dovecot, doveconf and doveadm that report
// 2.4 and record their arguments. The conversion runs on maildir fixtures with links planted
// where root must not follow them.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/split.hpp"
#include "mail/team_mailboxes/shared_folders.hpp"
#include "mail/vmail_tree.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* snippet = "/etc/dovecot/conf.d/90-tamrel-shared.conf";
constexpr const char* doveadmLog = "/run/doveadm-calls";

std::vector<std::string> doveadmCalls() {
    std::vector<std::string> calls;
    const std::string recorded = fileText(doveadmLog);
    for (std::string_view line : text::splitOn(recorded, '\n')) {
        if (!line.empty()) calls.emplace_back(line);
    }
    return calls;
}

// The tests share one agent and one file system, set up once for the suite, so the conversion
// tests each use mail domains of their own.
class TeamAndCourier : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        mail::ensureVmailAccount();
        startAgent({.env = {{"SERVER_ROLES", "web"}}});
    }

    static HttpResponse shared(const std::string& what, const Json& body) {
        return client->post("/api/v1/mail/shared/" + what, body);
    }
    // The defaults form a request that passes every check, so a test changes only the field it is
    // about.
    static Json teamBody(const std::string& folder = "Team", const std::string& rights = "full") {
        return {{"owner", "owner@t.test"},
                {"folder", folder},
                {"member", "member@t.test"},
                {"rights", rights}};
    }
    static HttpResponse convert(const Json& body) {
        return client->post("/api/v1/system/courier-to-dovecot", body);
    }
};

TEST_F(TeamAndCourier, TeamMailboxesNeedDovecot24AndRunDoveadm) {
    HttpResponse r = shared("grant", teamBody());
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "Team-Postfächer erfordern Dovecot 2.4 (erkannt: 2.3)");
    EXPECT_EQ(r.json()["message"], "Shared-Mailbox-Einrichtung fehlgeschlagen");
    EXPECT_FALSE(stdfs::exists(snippet));
    EXPECT_FALSE(stdfs::exists("/var/vmail/db"));

    // One broken rule each: a dot in the folder, a leading dash, 65 characters, and missing member
    // and rights. Dovecot is still 2.3 here, so a 400 instead of the 500 above shows that the
    // request is checked before the version.
    for (const Json& body : {teamBody("a.b"), teamBody("-x"), teamBody(std::string(65, 'x')),
                             Json{{"owner", "owner@t.test"}, {"folder", "Team"}}}) {
        r = shared("grant", body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.json()["error"], "invalid request") << body.dump();
    }
    // The rights level is matched by case: "full" is accepted, "Full" is not, and it gets a
    // message of its own.
    r = shared("grant", teamBody("Team", "Full"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Ungültige Rechtestufe");

    // Dovecot 2.4 stands in: its version, its checker (failing while a marker exists) and
    // doveadm, which records each call.
    put("/usr/local/sbin/dovecot", "#!/bin/sh\necho '2.4.1 (abc)'\n", 0755);
    // The marker file lets the test switch the checker between passing and failing without
    // rewriting the script. The word on stderr is what the agent's error must end with later.
    put("/usr/local/bin/doveconf",
        "#!/bin/sh\n[ -e /run/doveconf-fails ] && { echo bad >&2; exit 1; }\nexit 0\n", 0755);
    put("/usr/local/bin/doveadm", "#!/bin/sh\necho \"$*\" >>/run/doveadm-calls\n", 0755);
    size_t calls = systemctlCalls().size();
    r = shared("grant", teamBody());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"data":{"owner":"owner@t.test","folder":"Team","member":"member@t.test"},)"
              R"("error":null,"message":"OK"})");
    EXPECT_EQ(fileText(snippet), mail::sharedMailboxSnippet);
    EXPECT_EQ(runShell("stat -c '%U:%G %a' /var/vmail/db").output, "vmail:vmail 750\n");
    // The folder has to exist before rights can be set on it, and the recalculation comes last.
    // "full" expands to the eight rights listed here.
    EXPECT_EQ(doveadmCalls(),
              (std::vector<std::string>{
                  "mailbox create -u owner@t.test Team",
                  "acl set -u owner@t.test Team user=member@t.test lookup read write write-seen "
                  "write-deleted insert post expunge",
                  "acl recalc -u owner@t.test"}));
    EXPECT_THAT(callsSince(calls), Contains("restart dovecot"));

    // Current snippet: nothing written, no restart; INBOX gets no folder made.
    stdfs::remove(doveadmLog);
    calls = systemctlCalls().size();
    // Lower-case "inbox" counts as INBOX, so no create call is expected, yet the name reaches
    // doveadm as it was sent. "read" expands to lookup and read only.
    r = shared("grant", teamBody("inbox", "read"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(doveadmCalls(), (std::vector<std::string>{
                                  "acl set -u owner@t.test inbox user=member@t.test lookup read",
                                  "acl recalc -u owner@t.test"}));
    EXPECT_THAT(callsSince(calls), Not(Contains("restart dovecot")));

    // A refused snippet puts the previous one back, even one changed by hand.
    put(snippet, "# kept by the operator\n");
    // The snippet now differs from the wanted text, so the grant has to write it again and run the
    // checker, which this marker makes fail.
    put("/run/doveconf-fails", "");
    r = shared("grant", teamBody());
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "dovecot config invalid, shared-mailbox snippet rolled back: bad");
    EXPECT_EQ(fileText(snippet), "# kept by the operator\n");
    stdfs::remove("/run/doveconf-fails");

    // Clears the calls of the earlier grants, so that the list below holds only those of the
    // revoke and the delete.
    stdfs::remove(doveadmLog);
    ASSERT_EQ(shared("revoke", teamBody()).status, 200);
    r = shared("delete", teamBody());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"owner", "owner@t.test"}, {"folder", "Team"}}));
    // The first two calls belong to the revoke: the ACL entry goes, then the sharing map's key,
    // which names the member before the owner. The delete adds only the last call.
    EXPECT_EQ(doveadmCalls(),
              (std::vector<std::string>{"acl delete -u owner@t.test Team user=member@t.test",
                                        "dict unset -u owner@t.test acl_sharing_map "
                                        "shared/shared-boxes/user/member@t.test/owner@t.test",
                                        "mailbox delete -u owner@t.test Team"}));
    r = shared("delete", teamBody("inbox"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "refusing to delete INBOX");

    // A doveadm that fails answers with what it said.
    put("/usr/local/bin/doveadm", "#!/bin/sh\necho \"Mailbox exists\"\nexit 75\n", 0755);
    r = shared("grant", teamBody());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Mailbox exists");
    EXPECT_EQ(r.json()["message"], "Ordner konnte nicht angelegt werden");
    for (const char* standIn :
         {"/usr/local/sbin/dovecot", "/usr/local/bin/doveconf", "/usr/local/bin/doveadm"}) {
        stdfs::remove(standIn);
    }
}

TEST_F(TeamAndCourier, CourierMaildirBecomesDovecotsOwnAndVmails) {
    const std::string m = "/var/vmail/courier.test/ann/Maildir";
    // Covers each kind of line: INBOX itself and the blank line are dropped, "INBOX.Archive.2020"
    // loses only its leading "INBOX." and becomes "Archive.2020", and "Drafts", which has no
    // prefix, stays as it is.
    put(m + "/courierimapsubscribed", "INBOX\nINBOX.Sent\nINBOX.Archive.2020\n\nDrafts\n");
    put(m + "/courierimapkeywords/:list", "x");
    // .Sent has a subscription file and .Other has none. That is the difference between them: the
    // keyword directory is removed from .Sent and kept in .Other. The answer still counts one
    // converted file, .Sent's being empty.
    put(m + "/.Sent/courierimapsubscribed", "");
    put(m + "/.Sent/courierimapkeywords/1", "x");
    put(m + "/.Other/courierimapkeywords/1", "x");
    put(m + "/cur/1.msg", "Subject: hi\n\nhello\n");

    // The doubled slash, the "." part and the trailing slash must still lead to the maildir in m.
    // The owner "root" must not be used, which the search for files not owned by vmail and the log
    // line below confirm.
    HttpResponse r = convert(
        {{"maildir_path", "/var/vmail//courier.test/./ann/Maildir/"}, {"owner_user", "root"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"converted":1},"error":null,)"
                      R"x("message":"Courier→Dovecot Konvertierung abgeschlossen (1 Dateien)"})x");
    EXPECT_EQ(fileText(m + "/subscriptions"), "Sent\nArchive.2020\nDrafts\n");
    EXPECT_FALSE(stdfs::exists(m + "/courierimapkeywords"));
    EXPECT_FALSE(stdfs::exists(m + "/.Sent/courierimapkeywords"));
    EXPECT_TRUE(stdfs::exists(m + "/.Other/courierimapkeywords/1"));
    EXPECT_EQ(runShell("find " + m + " ! -user vmail").output, "");
    EXPECT_TRUE(agent->waitForLog("courier convert: unsafe owner username, defaulting to vmail"));

    // A path that climbs out with "..", the mail root itself with and without its slash, and a
    // relative path are all refused.
    for (const char* path : {"/var/vmail/../etc/x", "/var/vmail/", "/var/vmail", "var/vmail/x"}) {
        r = convert({{"maildir_path", path}});
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.body, R"({"data":null,"error":"path must be under /var/vmail/","message":""})");
    }
    // A maildir that does not exist is no error: the answer is 200 with nothing converted.
    r = convert({{"maildir_path", "/var/vmail/none.test/x/Maildir"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["converted"], 0);
}

TEST_F(TeamAndCourier, CourierConversionFollowsNoLink) {
    // A maildir reached through a link lies outside: refused, nothing there changes.
    put("/srv/elsewhere/Maildir/courierimapsubscribed", "INBOX.Sent\n");
    shell("mkdir -p /var/vmail/linked.test && ln -sfn /srv/elsewhere /var/vmail/linked.test/bob");
    // As text this path lies under /var/vmail/, so only looking at the link itself can lead to the
    // refusal.
    HttpResponse r = convert({{"maildir_path", "/var/vmail/linked.test/bob/Maildir"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_FALSE(stdfs::exists("/srv/elsewhere/Maildir/subscriptions"));
    EXPECT_EQ(runShell("stat -c %U /srv/elsewhere/Maildir").output, "root\n");

    // Links inside the maildir: the subscriptions link is replaced, never written through; the
    // keyword link is not a directory; nothing outside changes owner.
    const std::string m = "/var/vmail/inside.test/eve/Maildir";
    put(m + "/courierimapsubscribed", "INBOX.Sent\n");
    put("/srv/target", "root's\n");
    // Three links, one for each way out: a write through subscriptions, a recursive delete through
    // courierimapkeywords, and a change of owner through .Linked, which points at all of /srv.
    shell("mkdir -p /srv/keep && touch /srv/keep/k && ln -sfn /srv/target " + m +
          "/subscriptions && ln -sfn /srv/keep " + m + "/courierimapkeywords && ln -sfn /srv " + m +
          "/.Linked");
    r = convert({{"maildir_path", m}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText("/srv/target"), "root's\n");
    EXPECT_EQ(fileText(m + "/subscriptions"), "Sent\n");
    // Would be gone if removing the keyword directory had gone through its link.
    EXPECT_TRUE(stdfs::exists("/srv/keep/k"));
    EXPECT_EQ(runShell("stat -c %U /srv/target /srv/keep /srv/keep/k /srv").output,
              "root\nroot\nroot\nroot\n");
}

}  // namespace
}  // namespace tamrel::test

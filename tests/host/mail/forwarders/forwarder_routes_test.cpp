// Forwarders and catch-alls through the running agent, on a standalone mail server of Debian's
// own Postfix and Dovecot: mail goes where they point, in whatever case the panel names an
// address; a catch-all leaves the domain's mailboxes their own mail, also after forwarders on
// them came and went; and a change Postfix refuses is put back byte for byte.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Writes a mailbox straight into the mail files instead of through the agent, so a test can start
// from known accounts. The domain line goes in only once: the three a.test mailboxes share one
// "a.test OK" line. A failed ASSERT leaves this helper alone, not the function that called it.
void addMailbox(const std::string& address) {
    // The address must hold an '@': without one, npos + 1 wraps to 0 and both parts become the
    // whole address.
    const std::string domain = address.substr(address.find('@') + 1);
    const std::string local = address.substr(0, address.find('@'));
    std::lock_guard lock(mail::mailFileLock);
    if (!mail::existsInFile(mail::virtualDomainsFile, domain)) {
        ASSERT_TRUE(mail::appendToFile(mail::virtualDomainsFile, domain + " OK\n"));
    }
    ASSERT_TRUE(mail::appendToFile(mail::virtualMailboxUsersFile,
                                   address + " " + domain + "/" + local + "/\n"));
    ASSERT_TRUE(mail::appendToFile(
        mail::dovecotUsersFile,
        mail::formatDovecotUserLine(address, "{PLAIN}secret", mail::dovecotQuotaField(0)) + "\n"));
    // Postfix looks keys up in the table that postmap builds, not in the text, so the appended
    // lines count only after both rebuilds.
    ASSERT_TRUE(mail::runPostmap(mail::virtualDomainsFile));
    ASSERT_TRUE(mail::runPostmap(mail::virtualMailboxUsersFile));
}

// How many messages with `subject` the mailbox holds in its inbox.
int received(const std::string& address, const std::string& subject) {
    // Counts files rather than matching lines, because grep -l names each file once. The subject
    // matches as a prefix ("own-1" would also count "own-10"), so no subject in these tests may
    // begin with another one.
    const std::string domain = address.substr(address.find('@') + 1);
    const std::string local = address.substr(0, address.find('@'));
    const CommandResult found = runShell("grep -l 'Subject: " + subject + "' /var/vmail/" + domain +
                                         "/" + local + "/Maildir/new/* 2>/dev/null | wc -l");
    // A Maildir that does not exist yet only makes grep complain into /dev/null; wc still prints
    // 0, so stoi has a number to read.
    return std::stoi(found.output);
}

// Hands one message to Postfix over SMTP; the path in the URL is the name curl greets with. The
// recipient and subject become part of a single-quoted printf format, so they must hold neither a
// quote nor a percent sign. Delivery happens after curl returns, which is why callers wait with
// arrives().
void send(const std::string& rcpt, const std::string& subject) {
    shell("printf 'From: <s@example.org>\\r\\nTo: <" + rcpt + ">\\r\\nSubject: " + subject +
          "\\r\\n\\r\\nbody\\r\\n' >/tmp/mail.eml && curl -sS smtp://127.0.0.1:25/client.test "
          "--mail-from s@example.org --mail-rcpt '" +
          rcpt + "' --upload-file /tmp/mail.eml");
}

::testing::AssertionResult arrives(const std::string& address, const std::string& subject) {
    // Polls for up to 60 seconds and ends at the first match; a failure carries the tail of the
    // Postfix log, where the reason for a bounce or deferral would stand.
    if (wait::until(std::chrono::seconds(60), [&] { return received(address, subject) > 0; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << address << " got no " << subject << "\n"
                                         << runShell("tail -n 15 /var/log/postfix.log").output;
}

// Postfix's processes notice a rebuilt table by its modification time in whole seconds, so a
// table rebuilt again within the second they opened it goes unnoticed by them. A change the test
// makes right after another waits until the second of the table's last rebuild has passed.
void afterTheTablesSecond(const std::string& table) {
    struct stat st {};
    // The .db file is what postmap writes for a hash map, so its time is that of the last rebuild,
    // not of the last edit of the text.
    ASSERT_EQ(::stat((table + ".db").c_str(), &st), 0);
    // A table rebuilt at 100.2 has st_mtime 100, and the wait ends once the clock reads 101, so it
    // normally takes a second at most.
    wait::until(std::chrono::seconds(5), [&] { return std::time(nullptr) > st.st_mtime; });
}

// Reads the built table directly, without Postfix's running processes, and gives an empty string
// for an unknown key. postmap folds keys to lower case, so the letter case of a line in the text
// has to be checked separately.
std::string lookup(const std::string& key) {
    return runShell("postmap -q '" + key + "' hash:/etc/postfix/virtual_aliases").output;
}

// The tests share one mail server, one agent and the a.test mailboxes, and the maps keep what an
// earlier test left. Each test therefore uses sources of its own or removes what it added.
class ForwarderRoutes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mailsvc::configureMailGateway("");
        mail::configureMailStorage();
        for (const char* address : {"ann@a.test", "bob@a.test", "cid@a.test"}) addMailbox(address);
        startAgent();
    }
};

TEST_F(ForwarderRoutes, ForwardersDeliverAndChangeInAnyCase) {
    auto created = client->post("/api/v1/email/forwarders",
                                Json{{"source", "Team@A.test"},
                                     {"destination", "ann@a.test; BOB@a.test,ann@a.test"},
                                     {"allowed_senders", "Boss@Example.org"}});
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.json()["data"], (Json{{"source", "Team@A.test"},
                                            {"destination", "ann@a.test; BOB@a.test,ann@a.test"}}));
    EXPECT_EQ(lookup("team@a.test"), "ann@a.test, bob@a.test\n");
    // The leading line break pins the entry to the start of a line, so a longer address ending in
    // the same text would not match.
    EXPECT_THAT(fileText(mail::restrictedListsMap), HasSubstr("\nteam@a.test boss@example.org\n"));
    send("team@a.test", "to-team");
    EXPECT_TRUE(arrives("ann@a.test", "to-team"));
    EXPECT_TRUE(arrives("bob@a.test", "to-team"));

    auto again = client->post("/api/v1/email/forwarders",
                              Json{{"source", "team@a.TEST"}, {"destination", "cid@a.test"}});
    EXPECT_EQ(again.status, 409) << again.body;

    // The create has just rebuilt the table and the mail to the list made Postfix open it, so the
    // update has to fall into a later second or "after-update" could still go to ann and bob.
    afterTheTablesSecond(mail::virtualAliasesFile);
    auto updated =
        client->put("/api/v1/email/forwarders/TEAM@a.test", Json{{"destination", "Cid@a.test"}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    // Unlike the create, the update answers with the normalised addresses.
    EXPECT_EQ(updated.json()["data"],
              (Json{{"source", "team@a.test"}, {"destination", "cid@a.test"}}));
    EXPECT_EQ(lookup("team@a.test"), "cid@a.test\n");
    // Counting without regard to case shows that the update replaced the line and left no second
    // one in another spelling.
    EXPECT_EQ(runShell("grep -ci '^team@a.test ' /etc/postfix/virtual_aliases").output, "1\n");
    EXPECT_THAT(fileText(mail::restrictedListsMap), ::testing::Not(HasSubstr("team@a.test")))
        << "without allowed senders the list is open";
    send("team@a.test", "after-update");
    EXPECT_TRUE(arrives("cid@a.test", "after-update"));

    // No wait is needed before this delete: what follows reads the table and the text directly and
    // sends no mail.
    auto deleted = client->del("/api/v1/email/forwarders/Team@A.test");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(lookup("team@a.test"), "");
    EXPECT_EQ(runShell("grep -ci '^team@' /etc/postfix/virtual_aliases").output, "0\n");
}

TEST_F(ForwarderRoutes, ACatchAllLeavesTheMailboxesTheirMail) {
    afterTheTablesSecond(mail::virtualAliasesFile);
    // The domain comes without an '@'; the agent stores it under the key "@a.test".
    auto created = client->post("/api/v1/email/catchalls",
                                Json{{"domain", "A.test"}, {"destination", "ann@a.test"}});
    ASSERT_EQ(created.status, 201) << created.body;
    auto second = client->post("/api/v1/email/catchalls",
                               Json{{"domain", "a.TEST"}, {"destination", "bob@a.test"}});
    EXPECT_EQ(second.status, 409) << second.body;
    EXPECT_EQ(lookup("@a.test"), "ann@a.test\n");
    // Postfix tries the full address before "@a.test", so this line, which maps bob to himself,
    // keeps the catch-all from taking his mail.
    EXPECT_EQ(lookup("bob@a.test"), "bob@a.test\n");

    send("nobody@a.test", "unknown");
    EXPECT_TRUE(arrives("ann@a.test", "unknown"));
    send("bob@a.test", "own-1");
    EXPECT_TRUE(arrives("bob@a.test", "own-1"));

    // A forwarder on a protected mailbox: the identity line blocks a create; an update
    // replaces it and a delete gives the mailbox its identity back.
    EXPECT_EQ(client
                  ->post("/api/v1/email/forwarders",
                         Json{{"source", "bob@a.test"}, {"destination", "cid@a.test"}})
                  .status,
              409);
    ASSERT_EQ(
        client->put("/api/v1/email/forwarders/bob@a.test", Json{{"destination", "cid@a.test"}})
            .status,
        200);
    EXPECT_EQ(lookup("bob@a.test"), "cid@a.test\n");
    // The catch-all still stands here, so the delete must not simply drop the line: bob's mail
    // would then fall to ann.
    ASSERT_EQ(client->del("/api/v1/email/forwarders/BOB@a.test").status, 200);
    EXPECT_EQ(lookup("bob@a.test"), "bob@a.test\n");
    send("bob@a.test", "own-2");
    EXPECT_TRUE(arrives("bob@a.test", "own-2"));
    // Checked after bob's copy has arrived, when the message has been through the alias lookup;
    // ann is where the catch-all would have sent it.
    EXPECT_EQ(received("ann@a.test", "own-2"), 0);

    ASSERT_EQ(client->del("/api/v1/email/catchalls/A.TEST").status, 200);
    EXPECT_EQ(lookup("@a.test"), "");
    EXPECT_EQ(lookup("bob@a.test"), "bob@a.test\n") << "identity lines stay";
}

// A closed list whose allowed senders cannot be written (its directory on a full disk) stays as
// it was, alias line and table included, and the removal answers 500.
TEST_F(ForwarderRoutes, AClosedListOnAFullDiskIsNotHalfRemoved) {
    ASSERT_EQ(client
                  ->post("/api/v1/email/forwarders", Json{{"source", "closed@a.test"},
                                                          {"destination", "ann@a.test"},
                                                          {"allowed_senders", "boss@example.org"}})
                  .status,
              201);
    const std::vector<std::string> files = {mail::virtualAliasesFile, mail::restrictedListsMap};
    // Puts a 4 MB file system holding a copy of the configuration over the directory and fills it.
    // dd is meant to stop with an error when no space is left, hence the "|| true".
    shell(
        "mkdir -p /tmp/rspamd-copy && cp -a /etc/rspamd/. /tmp/rspamd-copy/ && "
        "mount -t tmpfs -o size=4m tmpfs /etc/rspamd && cp -a /tmp/rspamd-copy/. /etc/rspamd/ && "
        "(dd if=/dev/zero of=/etc/rspamd/fill bs=4k 2>/dev/null || true)");
    // Taken after the mount, so both snapshots look at the same copy of the directory.
    const auto before = hostState(files);
    const HttpResponse deleted = client->del("/api/v1/email/forwarders/closed@a.test");
    // Has to come before the unmount, which brings the original directory back and would hide what
    // the agent left on the full disk.
    const auto after = hostState(files);
    // The lazy unmount detaches the directory even while a process still has a file open in it.
    shell("umount -l /etc/rspamd");
    EXPECT_EQ(deleted.status, 500) << deleted.body;
    EXPECT_EQ(deleted.json()["message"],
              "Absenderliste konnte nicht geschrieben werden — Änderung zurückgesetzt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(lookup("closed@a.test"), "ann@a.test\n");

    // With space available again the same removal goes through, so the refused one left nothing
    // behind that blocks it.
    ASSERT_EQ(client->del("/api/v1/email/forwarders/closed@a.test").status, 200);
    EXPECT_EQ(lookup("closed@a.test"), "");
}

TEST_F(ForwarderRoutes, RefusedInputAndARefusedChangeLeaveTheMapsAlone) {
    const std::string before = fileText(mail::virtualAliasesFile);
    // A line break inside the source, a blank inside a destination, and a destination list of
    // separators only, which names no address.
    for (const Json& body : {Json{{"source", "x@a.test\ny@a.test"}, {"destination", "ann@a.test"}},
                             Json{{"source", "x@a.test"}, {"destination", "ann@a.test other"}},
                             Json{{"source", "x@a.test"}, {"destination", " ;, "}}}) {
        auto refused = client->post("/api/v1/email/forwarders", body);
        EXPECT_EQ(refused.status, 400) << body.dump();
    }
    EXPECT_EQ(client
                  ->post("/api/v1/email/catchalls",
                         Json{{"domain", "a.test x"}, {"destination", "ann@a.test"}})
                  .status,
              400);

    // A setting the checker refuses and postmap does not read.
    shell("postconf -e command_directory=/nonexistent");
    auto refused = client->post("/api/v1/email/forwarders",
                                Json{{"source", "new@a.test"}, {"destination", "ann@a.test"}});
    // Restored before the checks, so that Postfix has its command directory back whatever they
    // find.
    shell("postconf -e command_directory=/usr/sbin");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Postfix-Configuration ungültig — Änderung zurückgesetzt");
    EXPECT_EQ(fileText(mail::virtualAliasesFile), before);
    // The text alone would not show a table still built from the refused line, so the table is
    // asked as well.
    EXPECT_EQ(lookup("new@a.test"), "");
}

}  // namespace
}  // namespace tamrel::test

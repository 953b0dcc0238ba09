// Mailboxes through the running agent on real Postfix and Dovecot: a created mailbox receives
// mail over SMTP and its user reads it over IMAP; addresses become keys in lower case; a change
// Postfix or Dovecot refuses is put back byte for byte; delete removes the home without
// following a link planted in it.
#include <signal.h>

#include <filesystem>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/catchall_protection.hpp"
#include "mail/groupware_users.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/quota_field.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Sends mailbox requests to a running agent and follows each into the files, the compiled Postfix
// tables, Dovecot's answers and the homes under /var/vmail. The fixture prepares the servers, the
// Postfix routing and a groupware database before it starts the agent, and the cases share them,
// with separate test domains to keep them apart. Cases about refusal record these three files,
// break one tool or mount, send the request, mend the damage and then compare. Others kill the
// agent half-way or place wrappers ahead of the real tools.
const std::vector<std::string> mailFiles = {mail::virtualMailboxUsersFile, mail::dovecotUsersFile,
                                            mail::virtualAliasesFile};

// Postfix delivering the virtual mailbox domains to Dovecot over LMTP, as the gateway set-up of
// a single mail server leaves it.
void routePostfixToDovecot() {
    // Postfix opens the compiled table, not the text, so each file gets a postmap run as well as
    // its header line. The header also gives later entries a preceding newline, which the checks
    // use to find the start of a line.
    shell(
        "for f in virtual_mailbox_users virtual_mailbox_domains virtual_domains virtual_aliases; "
        "do "
        "printf '# Managed by tamrel Sitedesk\\n' >/etc/postfix/$f; chmod 644 /etc/postfix/$f; "
        "postmap /etc/postfix/$f; done");
    // The domain lookup goes to the file virtual_domains, although a file named
    // virtual_mailbox_domains exists too; a domain missing from the first is unknown to Postfix.
    // The LMTP socket path is relative to the Postfix queue directory, and mydestination is cut
    // down to localhost so that no test domain is delivered locally.
    shell(
        "postconf -e 'virtual_mailbox_domains = hash:/etc/postfix/virtual_domains' "
        "'virtual_mailbox_maps = hash:/etc/postfix/virtual_mailbox_users' "
        "'virtual_alias_maps = hash:/etc/postfix/virtual_aliases' "
        "'virtual_transport = lmtp:unix:private/dovecot-lmtp' 'mydestination = localhost' "
        "&& postfix reload");
}

// The fixture of all mailbox cases. AgentSuite supplies the agent and the client, and this class
// adds the host they work on.
class Mailboxes : public AgentSuite {
  protected:
    // The order counts: the set-up needs the servers, the routing needs Dovecot's LMTP socket
    // settings, and the agent starts last, when everything it talks to is in place.
    static void SetUpTestSuite() {
        // SOGo counts as installed while its tool is on the search path: the host's own one goes
        // under a layer, so that each case decides.
        shell(
            "mkdir -p /tmp/sbin/upper /tmp/sbin/work && mount -t overlay sbin -o "
            "lowerdir=/usr/sbin,upperdir=/tmp/sbin/upper,workdir=/tmp/sbin/work /usr/sbin && "
            "rm -f /usr/sbin/sogo-tool");
        startMailServers();
        mail::configureMailStorage();
        routePostfixToDovecot();
        startPostgreSQL();
        // PostgreSQL runs neither DROP DATABASE nor CREATE DATABASE inside a transaction block,
        // hence a call for each.
        psqlSuperuser("DROP DATABASE IF EXISTS sogo");
        psqlSuperuser("CREATE DATABASE sogo");
        // The second argument picks the database sogo, where the groupware case looks for its
        // rows.
        psqlSuperuser(
            "CREATE TABLE sogo_users (c_uid VARCHAR(255) PRIMARY KEY, c_name VARCHAR(255) NOT "
            "NULL, c_password VARCHAR(255), c_cn VARCHAR(255), mail VARCHAR(255));",
            "sogo");
        startAgent();
    }

    // The address is added to a copy of the other fields, so a call without them sends a body with
    // the address alone, as the missing-password check needs.
    static HttpResponse create(const std::string& email, Json extra = Json::object()) {
        extra["email"] = email;
        return client->post("/api/v1/email/mailboxes", extra);
    }
};

TEST_F(Mailboxes, ACreatedMailboxReceivesOverSmtpAndItsUserReadsOverImap) {
    const HttpResponse created = create("Ann.Lee@Mixed.test", {{"password", "S3cret pass"}});
    ASSERT_EQ(created.status, 201) << created.body;
    // The answer repeats the address as typed; the files checked below hold the lower-case key.
    EXPECT_EQ(created.json()["data"]["email"], "Ann.Lee@Mixed.test");
    EXPECT_EQ(created.json()["message"], "Postfach erfolgreich angelegt");

    // The newline in front ties the match to the start of a line, so a longer address ending in
    // the same text would not pass.
    EXPECT_THAT(fileText(mail::virtualMailboxUsersFile),
                HasSubstr("\nann.lee@mixed.test mixed.test/ann.lee/\n"));
    // A new domain is entered in both domain files, not just in the one Postfix is pointed at.
    EXPECT_THAT(fileText("/etc/postfix/virtual_mailbox_domains"), HasSubstr("\nmixed.test OK\n"));
    EXPECT_THAT(fileText("/etc/postfix/virtual_domains"), HasSubstr("\nmixed.test OK\n"));
    EXPECT_THAT(fileText(mail::dovecotUsersFile), HasSubstr("\nann.lee@mixed.test:{SHA512-CRYPT}"));
    EXPECT_THAT(fileText(mail::dovecotUsersFile),
                HasSubstr("::::::" + mail::dovecotQuotaField(512) + "\n"));
    // Mailboxes made through these routes have homes with mode 700, closed to the group as well.
    EXPECT_EQ(
        runShell("stat -c '%U:%G %a' /var/vmail/mixed.test/ann.lee /var/vmail/mixed.test").output,
        "vmail:vmail 700\nvmail:vmail 700\n");
    // With -s doveadm lists subscribed folders, so the four standard folders must be subscribed
    // and not merely exist.
    EXPECT_EQ(runShell("doveadm mailbox list -s -u ann.lee@mixed.test | sort").output,
              "Drafts\nJunk\nSent\nTrash\n");

    // The recipient is sent in its original capitals, so Postfix has to find the lower-case map
    // entry by itself.
    const CommandResult sent = runShell(
        "printf 'Subject: over smtp\\r\\n\\r\\nhello ann\\r\\n' >/tmp/mail.txt && "
        "curl -sS smtp://127.0.0.1:25 --mail-from sender@example.org "
        "--mail-rcpt Ann.Lee@Mixed.test -T /tmp/mail.txt");
    ASSERT_EQ(sent.status, 0) << sent.output;
    // SMTP acceptance puts the mail in Postfix's queue; delivery over LMTP follows on its own
    // time, so the file is waited for. If it never comes, the log's tail explains why.
    EXPECT_TRUE(wait::until(60s, [] {
        return runShell("grep -l 'hello ann' /var/vmail/mixed.test/ann.lee/Maildir/new/*").status ==
               0;
    })) << runShell("tail -n 20 /var/log/postfix.log").output;
    // The first message of a new inbox has UID 1. The login name is again in capitals, which shows
    // that Dovecot maps it to the same user.
    const CommandResult read =
        runShell("curl -sSk 'imaps://127.0.0.1/INBOX;UID=1' -u 'Ann.Lee@Mixed.test:S3cret pass'");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_THAT(read.output, HasSubstr("hello ann"));
    EXPECT_NE(
        runShell("curl -sSk 'imaps://127.0.0.1/INBOX;UID=1' -u 'ann.lee@mixed.test:wrong'").status,
        0);

    // The same address in other capitals is the same mailbox.
    const HttpResponse again = create("ANN.LEE@mixed.TEST", {{"password", "other"}});
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(again.json()["error"], "mailbox already exists");
}

TEST_F(Mailboxes, QuotaAndHashAreTakenAsGivenAndClearTextHashesAreRefused) {
    const auto before = hostState(mailFiles);
    // The clear-text hash is refused although a usable password stands beside it: a hash that is
    // given is never passed over in favour of the password.
    const HttpResponse refused =
        create("hash@refused.test", {{"password", "p"}, {"password_hash", "{PLAIN}secret"}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Ungültiger Passwort-Hash");
    EXPECT_EQ(hostState(mailFiles), before);
    // The refusal comes before anything is made, home directory included.
    EXPECT_FALSE(stdfs::exists("/var/vmail/refused.test/hash"));

    const std::string given = "{SHA256-CRYPT}$5$abc$def";
    ASSERT_EQ(
        create("given@q.test", {{"password", "p"}, {"password_hash", given}, {"quota_mb", 77}})
            .status,
        201);
    // The given hash stands in the line unchanged, not one computed from the password "p", and 77
    // replaces the default quota.
    EXPECT_THAT(
        fileText(mail::dovecotUsersFile),
        HasSubstr("\ngiven@q.test:" + given + "::::::" + mail::dovecotQuotaField(77) + "\n"));
    // A creation accepts a negative quota, while the quota route answers the same kind of value
    // with an error.
    ASSERT_EQ(create("neg@q.test", {{"password", "p"}, {"quota_mb", -3}}).status, 201);
    EXPECT_THAT(fileText(mail::dovecotUsersFile),
                HasSubstr("::::::" + mail::dovecotQuotaField(512) + "\n"));
    EXPECT_EQ(create("nopass@q.test").json()["message"], "Passwort fehlt");
    EXPECT_EQ(create("not an address").json()["message"], "Ungültige E-Mail-Adresse");
}

TEST_F(Mailboxes, DeleteRemovesTheLinesAndTheHomeWithoutFollowingALink) {
    ASSERT_EQ(create("gone@del.test", {{"password", "p"}}).status, 201);
    stdfs::create_directories("/etc/decoy-mail");
    ASSERT_TRUE(fs::writeFileAtomic("/etc/decoy-mail/keep", "root's\n", 0600));
    // A link inside the home to a directory of root's: a deletion that walked into it would remove
    // the file "keep".
    stdfs::create_directory_symlink("/etc/decoy-mail", "/var/vmail/del.test/gone/inner");

    const HttpResponse deleted = client->del("/api/v1/email/mailboxes/Gone@Del.test");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "Postfach erfolgreich gelöscht");
    EXPECT_THAT(fileText(mail::virtualMailboxUsersFile), Not(HasSubstr("gone@del.test")));
    EXPECT_THAT(fileText(mail::dovecotUsersFile), Not(HasSubstr("gone@del.test")));
    // symlink_status reports the path itself, so even a link left there with a missing target
    // would be noticed.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status("/var/vmail/del.test/gone")));
    EXPECT_EQ(fileText("/etc/decoy-mail/keep"), "root's\n");
    // The domain stays known to Postfix after its last mailbox is gone.
    EXPECT_THAT(fileText("/etc/postfix/virtual_mailbox_domains"), HasSubstr("\ndel.test OK\n"));

    // A mailbox that is not there is deleted all the same.
    EXPECT_EQ(client->del("/api/v1/email/mailboxes/never@del.test").status, 200);
}

// A refused check puts the three files back byte for byte and removes only a home this request
// made; the domain lines stay.
TEST_F(Mailboxes, ARefusedCheckPutsTheFilesBack) {
    stdfs::create_directories("/var/vmail/rb.test/old");
    ASSERT_TRUE(fs::writeFileAtomic("/var/vmail/rb.test/old/kept", "old mail\n", 0600));
    // One way to make a server's own check fail: the commands to cause and mend it, and the
    // message the agent must then give.
    struct Breakage {
        std::string name, breakIt, mendIt, message;
    };
    const Breakage breakages[] = {
        {"postfix", "postconf -e 'queue_directory = /nonexistent-queue'",
         "postconf -e 'queue_directory = /var/spool/postfix'",
         "Postfix-Configuration ungültig — Änderung zurückgesetzt"},
        {"dovecot", "printf 'broken {\\n' >/etc/dovecot/conf.d/99-broken.conf",
         "rm -f /etc/dovecot/conf.d/99-broken.conf",
         "Dovecot-Configuration ungültig — Änderung zurückgesetzt"},
    };
    for (const Breakage& b : breakages) {
        SCOPED_TRACE(b.name);
        // Taken before the damage and compared after it is mended, so just the agent's own changes
        // could make a difference.
        const auto before = hostState(mailFiles);
        shell(b.breakIt);
        const HttpResponse fresh = create("new@rb.test", {{"password", "p"}});
        const HttpResponse old = create("old@rb.test", {{"password", "p"}});
        // Mended before the checks, so the next round starts from working servers whatever the
        // checks find.
        shell(b.mendIt);
        EXPECT_EQ(fresh.status, 500) << fresh.body;
        EXPECT_EQ(fresh.json()["message"], b.message);
        EXPECT_EQ(old.status, 500) << old.body;
        EXPECT_EQ(hostState(mailFiles), before);
        // The two creations end differently on purpose: the home made by this request is gone, and
        // the one that was there before still has its mail.
        EXPECT_FALSE(stdfs::exists("/var/vmail/rb.test/new"));
        EXPECT_EQ(fileText("/var/vmail/rb.test/old/kept"), "old mail\n");
        // The domain files are not in mailFiles, so the comparison above does not cover them and
        // their line may stay.
        EXPECT_THAT(fileText("/etc/postfix/virtual_mailbox_domains"), HasSubstr("\nrb.test OK\n"));
    }

    // The same for deletion, which starts from a complete mailbox made while Dovecot's
    // configuration was good.
    ASSERT_EQ(create("stays@rb.test", {{"password", "p"}}).status, 201);
    shell("printf 'broken {\\n' >/etc/dovecot/conf.d/99-broken.conf");
    const auto before = hostState(mailFiles);
    const HttpResponse refused = client->del("/api/v1/email/mailboxes/stays@rb.test");
    shell("rm -f /etc/dovecot/conf.d/99-broken.conf");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(hostState(mailFiles), before);
    EXPECT_TRUE(stdfs::is_directory("/var/vmail/rb.test/stays"));
    // The text files being equal is not enough: this asks the compiled table, which Postfix uses,
    // and the entry must be back there too.
    EXPECT_EQ(runShell("postmap -q stays@rb.test hash:/etc/postfix/virtual_mailbox_users").output,
              "rb.test/stays/\n");
}

TEST_F(Mailboxes, APasswordChangeReplacesOnlyTheHash) {
    // An unusual quota, so that a line rebuilt with the default of 512 instead of the old field
    // would be noticed.
    ASSERT_EQ(create("pw@chg.test", {{"password", "first one"}, {"quota_mb", 33}}).status, 201);
    const HttpResponse changed =
        client->put("/api/v1/email/mailboxes/PW@chg.test/password", {{"password", "second one"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["message"], "Passwort erfolgreich geändert");
    // Both directions are needed: the old password has to stop working and the new one has to
    // start.
    EXPECT_NE(runShell("doveadm auth test pw@chg.test 'first one'").status, 0);
    EXPECT_EQ(runShell("doveadm auth test pw@chg.test 'second one'").status, 0);
    EXPECT_THAT(fileText(mail::dovecotUsersFile),
                HasSubstr("::::::" + mail::dovecotQuotaField(33) + "\n"));

    const auto before = hostState(mailFiles);
    EXPECT_EQ(
        client->put("/api/v1/email/mailboxes/none@chg.test/password", {{"password", "x"}}).status,
        404);
    // The rule for creation holds here as well: a clear-text scheme is refused with 400. The
    // comparison below shows that neither this nor the unknown mailbox touched a file.
    EXPECT_EQ(client
                  ->put("/api/v1/email/mailboxes/pw@chg.test/password",
                        {{"password_hash", "{PLAIN}second one"}})
                  .status,
              400);
    EXPECT_EQ(hostState(mailFiles), before);
}

TEST_F(Mailboxes, AQuotaChangeShowsInDovecot) {
    ASSERT_EQ(create("q@quota.test", {{"password", "p"}}).status, 201);
    const HttpResponse updated =
        client->put("/api/v1/email/mailboxes/Q@quota.test/quota", {{"quota_mb", 64}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["data"], (Json{{"email", "Q@quota.test"}, {"quota_mb", 64}}));
    // 64 MiB are 64 * 1024 = 65536 KiB, the unit in which doveadm prints storage. Dovecot itself
    // reports the value, so it has read the changed line.
    EXPECT_THAT(runShell("doveadm quota get -u q@quota.test").output,
                ::testing::ContainsRegex("User quota +STORAGE +[0-9]+ +65536 "));
    // The quota field shares its line with the hash, so a working login shows that the rest of the
    // line survived.
    EXPECT_EQ(runShell("doveadm auth test q@quota.test p").status, 0);

    // Zero and negative values take different paths: 0 is answered as an invalid request, -5 with
    // the message that the quota must be above 0.
    EXPECT_EQ(client->put("/api/v1/email/mailboxes/q@quota.test/quota", {{"quota_mb", 0}})
                  .json()["message"],
              "Ungültige Anfrage");
    EXPECT_EQ(client->put("/api/v1/email/mailboxes/q@quota.test/quota", {{"quota_mb", -5}})
                  .json()["message"],
              "Quota muss größer als 0 sein");
    EXPECT_EQ(
        client->put("/api/v1/email/mailboxes/none@quota.test/quota", {{"quota_mb", 5}}).status,
        404);
}

TEST_F(Mailboxes, AResyncSubscribesEveryFolderAndAFailedListingKeepsTheSubscriptions) {
    ASSERT_EQ(create("rs@sync.test", {{"password", "p"}}).status, 201);
    // The "--" ends the options, so the folder named "-odd" is not read as one. Two folders are
    // unsubscribed, the odd one and a standard one, to give the resync something to do.
    shell(
        "doveadm mailbox create -u rs@sync.test -- -odd && "
        "doveadm mailbox unsubscribe -u rs@sync.test -- -odd Sent");
    const HttpResponse resynced = client->post("/api/v1/email/mailboxes/rs@sync.test/resync");
    ASSERT_EQ(resynced.status, 200) << resynced.body;
    // Six folders: INBOX, the four standard ones and "-odd".
    EXPECT_EQ(resynced.json()["data"]["subscribed"], 6);
    EXPECT_EQ(runShell("doveadm mailbox list -s -u rs@sync.test | sort").output,
              "-odd\nDrafts\nINBOX\nJunk\nSent\nTrash\n");

    // Dovecot keeps a Maildir's subscriptions in this file, so its bytes show whether a resync
    // touched them.
    const std::string subscriptions = "/var/vmail/sync.test/rs/Maildir/subscriptions";
    const std::string kept = fileText(subscriptions);
    // An empty file would equal an emptied one at the end, and the check would then prove nothing.
    ASSERT_FALSE(kept.empty());
    // A doveadm whose listing fails, everything else passed on.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/doveadm",
                                    "#!/bin/sh\n[ \"$1 $2\" = 'mailbox list' ] && "
                                    "{ echo 'listing broken' >&2; exit 75; }\n"
                                    "exec /usr/bin/doveadm \"$@\"\n",
                                    0755));
    const HttpResponse failed = client->post("/api/v1/email/mailboxes/rs@sync.test/resync");
    stdfs::remove("/run/sandbox/bin/doveadm");
    // A failed listing must not be taken for an empty mailbox, which would cost the user the
    // existing subscriptions.
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(fileText(subscriptions), kept);
}

// 1,048,575 bytes in all, the two links with the length of their targets (14 and 4 bytes).
TEST_F(Mailboxes, UsageCountsTheHomeWithoutFollowingLinks) {
    stdfs::create_directories("/var/vmail/use.test/raw/deep/er");
    // 1,048,576 - 1 - 18 = 1,048,557 bytes of file, and the links add 14 + 4 = 18. The total of
    // 1,048,575 is one byte short of a MiB and is reported as 0, so sizes are rounded down.
    ASSERT_TRUE(fs::writeFileAtomic("/var/vmail/use.test/raw/deep/er/almost",
                                    std::string((1 << 20) - 1 - 18, 'x'), 0600));
    // Five MiB behind a link: counting the target and not the link would lift the result to at
    // least 5.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/decoy-big", std::string(5 << 20, 'y'), 0600));
    stdfs::create_symlink("/etc/decoy-big", "/var/vmail/use.test/raw/link");
    stdfs::create_directory_symlink("/etc", "/var/vmail/use.test/raw/etc");
    // Posts the list as given, so the checks can mix good, malformed and unknown addresses.
    auto usage = [](Json emails) {
        return client->post("/api/v1/email/mailboxes/usage", {{"emails", emails}});
    };
    const HttpResponse measured = usage({"Raw@Use.test", "bad address", "none@use.test"});
    ASSERT_EQ(measured.status, 200) << measured.body;
    // The malformed address is left out, the unknown mailbox counts as 0, and the rest keep the
    // order and capitals of the request.
    EXPECT_EQ(measured.json()["data"], (Json{{{"email", "Raw@Use.test"}, {"used_mb", 0}},
                                             {{"email", "none@use.test"}, {"used_mb", 0}}}));
    // Another 64 bytes bring the total to 1,048,639, just past 1,048,576, and the result moves
    // from 0 to 1.
    ASSERT_TRUE(fs::writeFileAtomic("/var/vmail/use.test/raw/more", std::string(64, 'z'), 0600));
    EXPECT_EQ(usage({"raw@use.test"}).json()["data"][0]["used_mb"], 1);
    // A list with nothing usable still gets an empty result, while a list with no entries at all
    // is an error.
    EXPECT_EQ(usage({"bad"}).json()["data"], Json::array());
    const HttpResponse empty = usage(Json::array());
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["error"], "emails required");
}

// The groupware counts as installed when its tool is on the search path.
TEST_F(Mailboxes, TheGroupwareRowCarriesTheDovecotHash) {
    // Gives the text psql prints, which is empty when the address has no row.
    auto row = [] {
        return psqlSuperuser(
            "SELECT c_name, c_password, c_cn, mail FROM sogo_users WHERE c_uid = 'gw@ware.test'",
            "sogo");
    };
    // No sogo-tool is on the search path yet, so this creation leaves the table alone. It also
    // supplies the mailbox without a row used at the end.
    ASSERT_EQ(create("gw@ware.test", {{"password", "p"}}).status, 201);
    EXPECT_EQ(row(), "");

    // The tool does nothing; its presence is what the agent reacts to, and it does so without a
    // restart.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/sogo-tool", "#!/bin/sh\nexit 0\n", 0755));
    ASSERT_EQ(create("GW2@ware.test", {{"password", "p"}}).status, 201);
    // The query has no condition, so the one line also shows that no other mailbox got a row. The
    // hash is compared with the user file's: both systems must accept the same password.
    EXPECT_EQ(psqlSuperuser("SELECT c_uid, c_password FROM sogo_users", "sogo"),
              "gw2@ware.test|" + mail::dovecotUserHash("gw2@ware.test") + "\n");
    ASSERT_EQ(
        client->put("/api/v1/email/mailboxes/gw2@ware.test/password", {{"password", "q"}}).status,
        200);
    // After a password change the row has to follow the new hash, or the groupware would go on
    // accepting the old password.
    EXPECT_EQ(psqlSuperuser("SELECT c_password FROM sogo_users", "sogo"),
              mail::dovecotUserHash("gw2@ware.test") + "\n");
    // A mailbox without a row stays without one.
    ASSERT_EQ(
        client->put("/api/v1/email/mailboxes/gw@ware.test/password", {{"password", "q"}}).status,
        200);
    EXPECT_EQ(row(), "");
    // Later cases expect a host without the groupware.
    stdfs::remove("/run/sandbox/bin/sogo-tool");
}

TEST_F(Mailboxes, MailboxesOfACatchAllDomainKeepTheirMail) {
    ASSERT_EQ(create("one@cat.test", {{"password", "p"}}).status, 201);
    // A mailbox in a subdomain, which "@cat.test" does not match. It must get no line of its own.
    ASSERT_EQ(create("sub@in.cat.test", {{"password", "p"}}).status, 201);
    shell(
        "printf '@Cat.Test catcher@else.test\\nfwd@cat.test away@else.test\\n' "
        ">>/etc/postfix/virtual_aliases");
    ASSERT_EQ(create("fwd@cat.test", {{"password", "p"}}).status, 201);
    ASSERT_EQ(create("Two@Cat.test", {{"password", "p"}}).status, 201);
    const std::string protectedLines = "one@cat.test one@cat.test\ntwo@cat.test two@cat.test\n";
    EXPECT_THAT(fileText(mail::virtualAliasesFile),
                HasSubstr("fwd@cat.test away@else.test\n" + protectedLines));
    EXPECT_THAT(fileText(mail::virtualAliasesFile), Not(HasSubstr("sub@in.cat.test sub")));
    EXPECT_EQ(runShell("postmap -q two@cat.test hash:/etc/postfix/virtual_aliases").output,
              "two@cat.test\n");

    // The start-up pass puts lost identity lines back, once per domain.
    const std::string before = "@cat.test catcher@else.test\n@Cat.Test again@else.test\n";
    ASSERT_TRUE(fs::writeFileAtomic(mail::virtualAliasesFile, before, 0644));
    mail::MigrateCatchAllMailboxProtection();
    // New lines go after the existing ones, which stay as written. They follow the order in which
    // the mailboxes were created.
    EXPECT_EQ(fileText(mail::virtualAliasesFile),
              before +
                  "one@cat.test one@cat.test\nfwd@cat.test fwd@cat.test\n"
                  "two@cat.test two@cat.test\n");

    stdfs::remove(mail::virtualAliasesFile);
    mail::MigrateCatchAllMailboxProtection();
    // With no alias file there is no catch-all to guard against, and the pass does not create one.
    EXPECT_FALSE(stdfs::exists(mail::virtualAliasesFile));
    // The file and its table are put back for the cases that follow.
    shell(
        "printf '# Managed by tamrel Sitedesk\\n' >/etc/postfix/virtual_aliases && "
        "postmap /etc/postfix/virtual_aliases");
}

// postmap as the agent finds it first on its path: for the mailbox map it pauses (writing its pid)
// while /tmp/postmap-pause exists, or fails while /tmp/postmap-fail exists; otherwise, and for
// every other map, the real tool.
void placePostmapStandIn() {
    // The first argument decides, so lookups with -q pass through to the real tool. The exec
    // before sleep keeps the pid that was just written, which lets the case kill exactly the
    // paused process.
    ASSERT_TRUE(fs::writeFileAtomic(
        "/run/sandbox/bin/postmap",
        "#!/bin/sh\n"
        "case \"$1\" in */virtual_mailbox_users)\n"
        "  [ -e /tmp/postmap-pause ] && { echo $$ >/tmp/postmap-paused; exec sleep 100000; }\n"
        "  [ -e /tmp/postmap-fail ] && { echo 'postmap: fatal: table full' >&2; exit 1; };;\n"
        "esac\n"
        "exec /usr/sbin/postmap \"$@\"\n",
        0755));
}

// Asks the compiled table and not the text file, as Postfix does. An address without an entry
// gives an empty string.
std::string mapped(const std::string& address) {
    return runShell("postmap -q " + address + " hash:/etc/postfix/virtual_mailbox_users").output;
}

// A creation killed while postmap runs leaves lines whose table is older than its text; the
// next start rolls it back, and the same creation then makes a mailbox that receives mail.
TEST_F(Mailboxes, ACreationKilledDuringPostmapIsRolledBackAtTheNextStart) {
    placePostmapStandIn();
    shell("touch /tmp/postmap-pause");
    // Taken before the request, this is the state to which the restart must return.
    const auto before = hostState(mailFiles);
    // The request cannot return while postmap is paused, so it runs on a thread with a client of
    // its own.
    auto killed = std::async(std::launch::async, [] {
        HttpClient own(agent->baseUrl(), agent->token());
        return own.post("/api/v1/email/mailboxes",
                        {{"email", "kill@crash.test"}, {"password", "p"}});
    });
    // Once this file exists, the agent has written the lines and is waiting for the table: the
    // very moment the case wants.
    ASSERT_TRUE(wait::until(120s, [] { return stdfs::exists("/tmp/postmap-paused"); }));
    EXPECT_THAT(fileText(mail::virtualMailboxUsersFile), HasSubstr("\nkill@crash.test "));
    // SIGKILL cannot be caught, so the agent has no chance to undo anything itself and the next
    // start must do it.
    ASSERT_TRUE(agent->signal(SIGKILL));
    ASSERT_TRUE(agent->waitExit());
    // Waits for the request thread to end. What it got from the killed agent does not matter.
    killed.get();
    // The paused tool outlives the agent. It and the pause file must go before the restart, or the
    // next postmap run on the mailbox map would hang as well.
    shell("kill -9 $(cat /tmp/postmap-paused); rm -f /tmp/postmap-pause /tmp/postmap-paused");

    startAgent();
    EXPECT_TRUE(agent->waitForLog("rolling back a mailbox creation that did not finish", 120s));
    EXPECT_EQ(hostState(mailFiles), before);
    EXPECT_FALSE(stdfs::exists("/var/vmail/crash.test/kill"));
    // No record of the unfinished creation may remain, or a later start could roll back a mailbox
    // that is complete by then. With no match grep -c prints 0.
    EXPECT_EQ(runShell("ls /var/lib/tamrel/intents | grep -c mailbox").output, "0\n");

    // The same address again: leftovers of the killed attempt would show as a conflict or as a
    // missing table entry.
    ASSERT_EQ(create("kill@crash.test", {{"password", "p"}}).status, 201);
    EXPECT_EQ(mapped("kill@crash.test"), "crash.test/kill/\n");
    EXPECT_THAT(lmtpDeliver("kill@crash.test", "Subject: after\r\n\r\nback"), HasSubstr("250"));
    stdfs::remove("/run/sandbox/bin/postmap");
}

// A table that cannot be rebuilt would leave the address rejected: creation and deletion both
// answer 500 and leave the mailbox as it was.
TEST_F(Mailboxes, AFailingPostmapAnswers500AndChangesNothing) {
    // Made while postmap still works, to have a mailbox whose deletion can fail.
    ASSERT_EQ(create("stay@pm.test", {{"password", "p"}}).status, 201);
    placePostmapStandIn();
    shell("touch /tmp/postmap-fail");
    const auto before = hostState(mailFiles);
    const HttpResponse created = create("new@pm.test", {{"password", "p"}});
    const HttpResponse deleted = client->del("/api/v1/email/mailboxes/stay@pm.test");
    // The real tool is back before the checks, and the failure flag is gone with the wrapper.
    shell("rm -f /tmp/postmap-fail /run/sandbox/bin/postmap");
    for (const HttpResponse& r : {created, deleted}) {
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json()["message"],
                  "Postfix-Map konnte nicht erstellt werden — Änderung zurückgesetzt");
        // The error field passes on what postmap itself wrote to stderr.
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("table full"));
    }
    EXPECT_EQ(hostState(mailFiles), before);
    EXPECT_FALSE(stdfs::exists("/var/vmail/pm.test/new"));
    EXPECT_TRUE(stdfs::is_directory("/var/vmail/pm.test/stay"));
    // The deletion's line came back and so did its table entry: the address is still routed and,
    // as the login below shows, still usable.
    EXPECT_EQ(mapped("stay@pm.test"), "pm.test/stay/\n");
    EXPECT_EQ(runShell("doveadm auth test stay@pm.test p").status, 0);
}

// The first mailbox of a domain whose table Postfix cannot rebuild (its table on a read-only
// mount): Postfix would not know the domain, so the creation answers 500 with the domain's lines
// taken back and nothing of the mailbox made; once the table can be built the same creation makes
// a mailbox Postfix routes.
TEST_F(Mailboxes, AFailingDomainTableRebuildPutsTheDomainBack) {
    // The domain files join the comparison here, because this failure must take back the domain's
    // lines too.
    std::vector<std::string> files = mailFiles;
    files.insert(files.end(),
                 {"/etc/postfix/virtual_mailbox_domains", "/etc/postfix/virtual_domains"});
    const auto before = hostState(files);
    // A bind mount of the file onto itself gives it a mount of its own, which can be made
    // read-only while the rest of /etc/postfix stays writable.
    shell(
        "mount --bind /etc/postfix/virtual_domains.db /etc/postfix/virtual_domains.db && "
        "mount -o remount,bind,ro /etc/postfix/virtual_domains.db");
    const HttpResponse refused = create("first@newdom.test", {{"password", "p"}});
    shell("umount /etc/postfix/virtual_domains.db");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"],
              "Postfix-Map konnte nicht erstellt werden — Änderung zurückgesetzt");
    // The error names the table that failed, so the refusal is known to come from the domain step
    // and not from the mailbox map.
    EXPECT_THAT(refused.json()["error"].get<std::string>(),
                HasSubstr("postmap /etc/postfix/virtual_domains"));
    EXPECT_EQ(hostState(files), before);
    // The other domain table could be written. The domain must be gone from it as well, or the two
    // would disagree.
    EXPECT_EQ(runShell("postmap -q newdom.test hash:/etc/postfix/virtual_mailbox_domains").output,
              "");
    EXPECT_FALSE(stdfs::exists("/var/vmail/newdom.test/first"));
    EXPECT_EQ(runShell("ls /var/lib/tamrel/intents | grep -c mailbox").output, "0\n");

    ASSERT_EQ(create("first@newdom.test", {{"password", "p"}}).status, 201);
    EXPECT_EQ(runShell("postmap -q newdom.test hash:/etc/postfix/virtual_domains").output, "OK\n");
    // Shows that the table asked just above is the one Postfix consults for its mailbox domains.
    EXPECT_EQ(runShell("postconf -h virtual_mailbox_domains").output,
              "hash:/etc/postfix/virtual_domains\n");
    EXPECT_EQ(mapped("first@newdom.test"), "newdom.test/first/\n");
}

// An address as long as the checks allow (64 characters before the "@", 238 in all) is a mailbox
// like any other: made, mapped, logged into, receiving, and deleted.
TEST_F(Mailboxes, AnAddressOfTheLongestAllowedFormIsAMailbox) {
    const std::string local(64, 'l');
    // 63 + 1 + 63 + 1 + 40 + 5 = 173 characters of domain; 64 for the local part and 1 for the "@"
    // bring the address to 238. DNS allows 63 characters in a label, so the first two are at their
    // limit.
    const std::string domain =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(40, 'c') + ".test";
    const std::string address = local + "@" + domain;
    ASSERT_GT(address.size(), 217u);
    const HttpResponse created = create(address, {{"password", "p"}});
    ASSERT_EQ(created.status, 201) << created.body;
    // Local part and domain also become directory names, so the length has to work as a path as
    // well as a key.
    EXPECT_EQ(mapped(address), domain + "/" + local + "/\n");
    EXPECT_EQ(runShell("doveadm auth test " + address + " p").status, 0);
    EXPECT_THAT(lmtpDeliver(address, "Subject: long\r\n\r\nlong"), HasSubstr("250"));

    const HttpResponse deleted = client->del("/api/v1/email/mailboxes/" + address);
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(mapped(address), "");
    EXPECT_FALSE(stdfs::exists("/var/vmail/" + domain + "/" + local));
    // Deletion leaves no record behind either, so the next start has nothing to take up.
    EXPECT_EQ(runShell("ls /var/lib/tamrel/intents | grep -c mailbox").output, "0\n");
}

// The Dovecot user file on a full disk: the deletion answers 500 and the mailbox stays whole,
// its map line and table included.
TEST_F(Mailboxes, ADeletionOnAFullDiskKeepsTheMailboxWhole) {
    ASSERT_EQ(create("full@disk.test", {{"password", "p"}}).status, 201);
    // /etc/dovecot is covered by a 2 MB tmpfs holding a copy of its files, and dd fills what is
    // left. dd ends with an error when the space runs out, which is intended, hence the "|| true".
    shell(
        "mkdir -p /tmp/dovecot-copy && cp -a /etc/dovecot/. /tmp/dovecot-copy/ && "
        "mount -t tmpfs -o size=2m tmpfs /etc/dovecot && cp -a /tmp/dovecot-copy/. /etc/dovecot/ "
        "&& (dd if=/dev/zero of=/etc/dovecot/fill bs=4k 2>/dev/null || true)");
    // Recorded after the mount, so both states are read from the full file system.
    const auto before = hostState(mailFiles);
    const HttpResponse deleted = client->del("/api/v1/email/mailboxes/full@disk.test");
    // Read before the unmount: afterwards the path shows the original directory again, which the
    // request never touched.
    const auto after = hostState(mailFiles);
    // The lazy unmount works even while Dovecot still has files open there.
    shell("umount -l /etc/dovecot");
    EXPECT_EQ(deleted.status, 500) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "Eintrag konnte nicht aus dovecot users entfernt werden");
    EXPECT_EQ(after, before);
    // The Postfix side must still know the mailbox, although the failure was in Dovecot's file; a
    // half-done deletion would reject its mail.
    EXPECT_EQ(mapped("full@disk.test"), "disk.test/full/\n");
    EXPECT_EQ(runShell("doveadm auth test full@disk.test p").status, 0);
    EXPECT_TRUE(stdfs::is_directory("/var/vmail/disk.test/full"));
}

// Made while Dovecot is down, a mailbox gets its standard folders from Dovecot at first use.
TEST_F(Mailboxes, AMailboxMadeWhileDovecotIsDownHasItsFolders) {
    // Dovecot is down just for the request, so the agent cannot have it make the folders at
    // creation.
    shell("systemctl stop dovecot");
    const HttpResponse created = create("down@fold.test", {{"password", "p"}});
    shell("systemctl start dovecot");
    ASSERT_EQ(created.status, 201) << created.body;
    CommandResult listed;
    // Dovecot needs a moment after its start, so the listing is repeated until a login succeeds.
    // The last output is kept for the checks and for the failure text.
    ASSERT_TRUE(wait::until(60s, [&] {
        listed = runShell("curl -sSk 'imaps://127.0.0.1/' -u 'down@fold.test:p'");
        return listed.status == 0;
    })) << listed.output;
    for (const char* folder : {"Sent", "Trash", "Drafts", "Junk"}) {
        // A line of the IMAP listing ends with the flags, the separator and the name, for example
        // \Sent) "." Sent. The match therefore covers the special-use flag, by which mail programs
        // find the folder, along with its name.
        EXPECT_THAT(listed.output, HasSubstr(std::string("\\") + folder + ") \".\" " + folder))
            << listed.output;
    }
    // The folders must be subscribed too, just as for a mailbox made while Dovecot was running.
    EXPECT_EQ(runShell("doveadm mailbox list -s -u down@fold.test | sort").output,
              "Drafts\nJunk\nSent\nTrash\n");
}

}  // namespace
}  // namespace tamrel::test

// The mail storage set-up on Debian's own Dovecot: it turns the stock configuration into a
// storage server that authenticates users of the user file, delivers over LMTP into their
// Maildirs with quotas and the spam-to-Junk rule, and answers Postfix's quota queries; it changes
// nothing on a second run, puts everything back when doveconf refuses the result, follows no
// link in vmail's tree, and keeps its files while a Dovecot transaction beside it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/quota_field.hpp"
#include "mail/storage_paths.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the storage set-up on a real Dovecot and Postfix and judges it by what the servers then do:
// configuration dumps, logins, LMTP deliveries and quota answers. The fixture starts the servers
// and runs the set-up once; the cases then share that host, so a mailbox added in one is still
// there in the next. Cases about repeated, refused or misled runs record state first, call the
// set-up again and compare. The last case runs the set-up on a second thread inside a Dovecot
// change that is made to fail.
const char* const packageFiles[] = {mail::dovecotConf, mail::dovecotMailConf, mail::dovecotAuthConf,
                                    mail::dovecotLmtpConf};

// The master process keeps its pid through a reload and gets a new one on a restart, so an equal
// pid before and after shows that Dovecot was not restarted. The trim drops the newline at the end
// of the pid file.
std::string dovecotPid() {
    return std::string(text::trimSpace(fileText("/run/dovecot/master.pid")));
}

// The inode stands beside the bytes because a file replaced by rename gets a new inode even when
// its text is the same. Equal identities therefore mean that the path was not replaced, beyond
// having the same content.
struct FileIdentity {
    ino_t inode = 0;
    std::string bytes;
    bool operator==(const FileIdentity&) const = default;
};

// The lstat call takes the inode of the path itself, so a file swapped for a link shows as a
// change. If it fails, the zeroed struct gives inode 0.
FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_ino, fileText(path)};
}

// A mailbox as the mailbox routes write it: its user line through the helpers, under the lock.
void addMailbox(const std::string& address, const std::string& password, int quotaMiB) {
    // The hash is made before the lock is taken, so the lock covers just the write to the user
    // file.
    auto hash = mail::generateDovecotHash(password);
    ASSERT_TRUE(hash) << hash.error().text();
    // Held until the function returns, which covers the append below. The set-up and the mailbox
    // code work on the same file.
    std::lock_guard lock(mail::mailFileLock);
    ASSERT_TRUE(mail::appendToFile(
        mail::dovecotUsersFile,
        mail::formatDovecotUserLine(address, *hash, mail::dovecotQuotaField(quotaMiB))));
}

class MailStorage : public ::testing::Test {
  protected:
    // Runs once, before the first case. The servers come first because the set-up works on the
    // live Dovecot and on Postfix's settings, both of which the first case inspects.
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
    }
};

// Relies on running before any case adds a mailbox: it expects the user file to hold its header
// line and nothing else. Google Test keeps the order of definition unless told to shuffle.
TEST_F(MailStorage, StockDovecotBecomesAStorageServer) {
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0) << runShell("doveconf -n").output;
    // Debian's Dovecot warns on every doveconf and doveadm run about a plugin list set twice.
    EXPECT_EQ(runShell("doveconf -n 2>&1 >/dev/null").output, "");
    // In this order the redirections send stderr to the captured output and then drop stdout, so
    // an empty result means no warning was printed. Written the other way round, both streams
    // would be dropped.
    EXPECT_EQ(runShell("doveadm user '*' 2>&1 >/dev/null").output, "");
    // With -o, grep prints one line per match, so a single "sieve" line shows that the plugin is
    // in LMTP's list exactly once.
    EXPECT_EQ(runShell("doveconf -h -f protocol=lmtp mail_plugins | grep -o sieve").output,
              "sieve\n");
    EXPECT_EQ(runShell("systemctl is-active --quiet dovecot").status, 0);
    EXPECT_THAT(systemctlCalls(), Contains("restart dovecot"));
    EXPECT_EQ(fileText(mail::dovecotUsersFile), "# Managed by tamrel Sitedesk\n");
    EXPECT_EQ(modeOf(mail::dovecotUsersFile), 0640u);
    // One owner line per path, in the order of the arguments. The user file belongs to root with
    // group dovecot, which together with mode 0640 lets Dovecot's group read the hashes and nobody
    // else but root.
    EXPECT_EQ(runShell("stat -c %U:%G /etc/dovecot/users /var/vmail /var/vmail/sieve "
                       "/var/vmail/sieve/spam-to-junk.sieve /var/vmail/sieve/spam-to-junk.svbin")
                  .output,
              "root:dovecot\nvmail:vmail\nvmail:vmail\nvmail:vmail\nvmail:vmail\n");
    // Dovecot reads "!include" as a directive, and the "#" in front turns the line into a comment,
    // so the system accounts are no longer a source of logins.
    EXPECT_THAT(fileText(mail::dovecotAuthConf), HasSubstr("#!include auth-system.conf.ext\n"));
    EXPECT_THAT(runShell("postconf -h smtpd_recipient_restrictions").output,
                HasSubstr("check_policy_service unix:private/quota-status"));
    EXPECT_EQ(runShell("postfix check").status, 0);
}

TEST_F(MailStorage, AUserOfTheUserFileLogsInReceivesMailAndHasItsQuota) {
    addMailbox("ann@a.test", "Corr3ct horse", 5);
    EXPECT_EQ(runShell("doveadm auth test ann@a.test 'Corr3ct horse'").status, 0);
    // The refused login matters as much as the accepted one: a password source that lets everybody
    // in would pass the line above.
    EXPECT_NE(runShell("doveadm auth test ann@a.test wrong").status, 0);
    const CommandResult user = runShell("doveadm user ann@a.test");
    EXPECT_THAT(user.output, HasSubstr("home\t/var/vmail/a.test/ann\n"));
    EXPECT_THAT(user.output, HasSubstr("quota_rule\t*:storage=5M\n"));

    EXPECT_THAT(lmtpDeliver("ann@a.test", "Subject: hello\r\n\r\nplain mail"), HasSubstr("250"));
    EXPECT_THAT(lmtpDeliver("ann@a.test", "Subject: offer\r\nX-Spam-Flag: YES\r\n\r\nspam"),
                HasSubstr("250"));
    // A second spam header with another spelling. Both this mail and the one marked X-Spam-Flag
    // must be filed in Junk, hence the count of 2 below, while the inbox holds the one plain mail.
    EXPECT_THAT(lmtpDeliver("ann@a.test", "Subject: other\r\nX-Spam: Yes\r\n\r\nspam"),
                HasSubstr("250"));
    EXPECT_EQ(runShell("grep -l 'plain mail' /var/vmail/a.test/ann/Maildir/new/* | wc -l").output,
              "1\n");
    // Maildir++ keeps a subfolder as a directory with a leading dot, and unseen mail waits in its
    // "new" directory.
    EXPECT_EQ(runShell("grep -l '^spam' /var/vmail/a.test/ann/Maildir/.Junk/new/* | wc -l").output,
              "2\n");
    EXPECT_EQ(runShell("stat -c %U /var/vmail/a.test/ann/Maildir").output, "vmail\n");

    const CommandResult quota = runShell("doveadm quota get -u ann@a.test");
    EXPECT_EQ(quota.status, 0) << quota.output;
    // Dovecot reports storage in KiB: the 5 MiB given to addMailbox are 5 * 1024 = 5120.
    EXPECT_THAT(quota.output, ::testing::ContainsRegex("User quota +STORAGE +[0-9]+ +5120 "));

    EXPECT_EQ(quotaStatusAction("ann@a.test", 1000), "action=DUNNO");
    // 64 << 20 is 67,108,864 bytes, far over the limit of 5 * 1,048,576 = 5,242,880, so the
    // message is refused before it is taken in. The 1000 bytes above fit.
    EXPECT_THAT(quotaStatusAction("ann@a.test", 64 << 20), HasSubstr("552 5.2.2 Mailbox full"));
    // For an unknown address the quota service gives no verdict either, which leaves the decision
    // to Postfix's other restrictions.
    EXPECT_EQ(quotaStatusAction("nobody@a.test", 1000), "action=DUNNO");
}

TEST_F(MailStorage, ASecondRunChangesNoPackageFile) {
    std::map<std::string, FileIdentity> before;
    for (const char* path : packageFiles) before[path] = identityOf(path);
    const std::string users = fileText(mail::dovecotUsersFile);
    mail::configureMailStorage();
    for (const char* path : packageFiles) EXPECT_EQ(identityOf(path), before[path]) << path;
    EXPECT_EQ(fileText(mail::dovecotUsersFile), users);
    EXPECT_EQ(runShell("systemctl is-active --quiet dovecot").status, 0);
}

// Told that Dovecot is 2.4, the set-up writes texts that Debian's 2.3 refuses: nothing of it
// stays, and Dovecot keeps running as it was.
TEST_F(MailStorage, ARefusedConfigurationIsPutBackAndDovecotStaysUp) {
    const auto before = hostState({"/etc/dovecot"});
    const std::string pid = dovecotPid();
    // Without this, two empty pids would compare equal at the end and prove nothing.
    ASSERT_FALSE(pid.empty());
    // The wrapper answers just the version question; other calls go on to the real binary with
    // their arguments intact.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/dovecot",
                                    "#!/bin/sh\n[ \"$1\" = --version ] && "
                                    "{ echo '2.4.1 (test)'; exit 0; }\nexec /usr/sbin/dovecot "
                                    "\"$@\"\n",
                                    0755));
    // The fixture's own run already restarted Dovecot, so the calls are counted here and only
    // later ones are looked at.
    const size_t calls = systemctlCalls().size();
    mail::configureMailStorage();
    stdfs::remove("/run/sandbox/bin/dovecot");

    EXPECT_EQ(hostState({"/etc/dovecot"}), before);
    EXPECT_THAT(callsSince(calls), Not(Contains("restart dovecot")));
    EXPECT_EQ(dovecotPid(), pid);
    EXPECT_EQ(runShell("systemctl is-active --quiet dovecot").status, 0);
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
}

TEST_F(MailStorage, NoLinkInVmailsTreeIsFollowed) {
    const std::string decoy = "root's own\n";
    // Decoys outside vmail's tree, one for each link planted below: the script, its compiled form
    // and a directory. Their text and mode make any write or chmod through a link visible.
    for (const char* name : {"/etc/decoy-script", "/etc/decoy-binary", "/etc/decoy-dir/file"}) {
        stdfs::create_directories(stdfs::path(name).parent_path());
        ASSERT_TRUE(fs::writeFileAtomic(name, decoy, 0600));
    }
    const auto before = hostState({"/etc/decoy-script", "/etc/decoy-binary", "/etc/decoy-dir"});
    // The real files have to go first, since a link cannot be created on a path that exists.
    stdfs::remove(mail::spamToJunkScript);
    stdfs::remove("/var/vmail/sieve/spam-to-junk.svbin");
    stdfs::create_symlink("/etc/decoy-script", mail::spamToJunkScript);
    stdfs::create_symlink("/etc/decoy-binary", "/var/vmail/sieve/spam-to-junk.svbin");
    stdfs::create_symlink("/etc/decoy-dir", "/var/vmail/sieve/inner");
    mail::configureMailStorage();
    EXPECT_EQ(hostState({"/etc/decoy-script", "/etc/decoy-binary", "/etc/decoy-dir"}), before);
    // A recursive chown that went through a link would hand these paths to vmail.
    EXPECT_EQ(runShell("stat -c %U /etc/decoy-script /etc/decoy-binary /etc/decoy-dir "
                       "/etc/decoy-dir/file")
                  .output,
              "root\nroot\nroot\nroot\n");
    // symlink_status looks at the path itself. A link to a regular file would count as a link here
    // and fail the check, where a plain status would accept it.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(mail::spamToJunkScript)));
    EXPECT_THAT(fileText(mail::spamToJunkScript), HasSubstr("fileinto :create \"Junk\""));

    // The directory itself swapped for a link: the link goes, the directory comes back.
    stdfs::remove_all(mail::sieveDir);
    stdfs::create_symlink("/etc/decoy-dir", mail::sieveDir);
    mail::configureMailStorage();
    EXPECT_EQ(hostState({"/etc/decoy-script", "/etc/decoy-binary", "/etc/decoy-dir"}), before);
    EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(mail::sieveDir)));
    EXPECT_THAT(fileText(mail::spamToJunkScript), HasSubstr("fileinto :create \"Junk\""));
    // The compiled script was lost with the old directory, so its presence shows that it was
    // compiled again in the new one, for vmail.
    EXPECT_EQ(runShell("stat -c %U /var/vmail/sieve/spam-to-junk.svbin").output, "vmail\n");
}

// A Dovecot transaction that fails while the set-up runs puts back only its own files.
TEST_F(MailStorage, ASetUpBesideAFailingTransactionKeepsItsFiles) {
    // With these files gone the set-up has something to write while the other change is open;
    // otherwise their presence at the end would say nothing.
    for (const char* path : {mail::lmtpListenerConf, mail::sieveConf, mail::quotaConf}) {
        stdfs::remove(path);
    }
    // Its return is also the signal on which the callback below waits.
    stdfs::remove(mail::dovecotUsersFile);
    // Declared outside the callback so that the set-up can go on after the callback returns. Its
    // destructor joins too, should the case end early.
    std::jthread setUp;
    auto refused = dovecot::applyChange("test sni", [&] {
        setUp = std::jthread([] { mail::configureMailStorage(); });
        // The set-up has passed the steps before the Dovecot files once the user file is back.
        EXPECT_TRUE(wait::until(std::chrono::seconds(120),
                                [] { return stdfs::exists(mail::dovecotUsersFile); }));
        // The write itself succeeds and the callback reports that; the change is refused
        // afterwards, because Dovecot cannot parse an unclosed block.
        return fs::writeFileAtomic("/etc/dovecot/conf.d/11-sni-tamrel.conf", "broken {\n", 0644);
    });
    EXPECT_FALSE(refused);
    // The set-up may still be at its Dovecot files when the refused change returns, so the checks
    // wait for it to end.
    setUp.join();
    for (const char* path : {mail::lmtpListenerConf, mail::sieveConf, mail::quotaConf}) {
        EXPECT_TRUE(stdfs::exists(path)) << path;
    }
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/conf.d/11-sni-tamrel.conf"));
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
}

}  // namespace
}  // namespace tamrel::test

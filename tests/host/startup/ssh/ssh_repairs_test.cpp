// The SSH and SFTP repairs of the start-up run against the real sshd and its own test: the
// SFTP-only Match block and group, subscription homes given to root without following links,
// weak algorithms dropped, and password logins switched off only once a usable key exists and
// the operator has not opted out, with a drop-in "sshd -t" refuses put back unreloaded (the SFTP
// block's removed).
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/agent_paths.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "startup/ssh/ssh_hardening.hpp"
#include "startup/ssh/ssh_sftp_access.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* userKeys = "/home/kim/.ssh/authorized_keys";

// Keeps the order of the recorded calls and drops those for other units or verbs, so a test can
// compare the exact sequence of attempts. `before` is the number of calls already recorded, taken
// just ahead of the code under test.
std::vector<std::string> sshReloadsSince(size_t before) {
    std::vector<std::string> reloads;
    for (const std::string& call : callsSince(before)) {
        if (call == "reload sshd" || call == "reload ssh") reloads.push_back(call);
    }
    return reloads;
}

// The tests share one sshd configuration and one user, kim. The repairs' own drop-ins outlast a
// test, so a test that needs one absent removes it first.
class SshRepairs : public ::testing::Test {
  protected:
    // Runs once for the suite, because a second useradd of kim would fail. sshd needs /run/sshd to
    // exist even for its configuration test.
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /run/sshd /etc/tamrel && useradd -m -d /home/kim -s /bin/bash kim && "
            "install -d -o kim -m 0700 /home/kim/.ssh");
    }
    // Runs after a failed assertion too. A leftover zz-broken.conf would make sshd refuse the
    // configuration in each later test, and a leftover key or marker would change what the
    // password repair decides.
    void TearDown() override {
        clearSystemctlFailures();
        stdfs::remove(userKeys);
        stdfs::remove("/etc/ssh/sshd_config.d/zz-broken.conf");
        stdfs::remove(agentpaths::keepSSHPasswordAuthMarker());
    }
};

TEST_F(SshRepairs, WeakAlgorithmsAreDroppedOnceAndAnExistingDropinIsLeftAlone) {
    size_t before = systemctlCalls().size();
    startup::ensureSSHCryptoHardening();
    EXPECT_EQ(fileText(sshd::sshdCryptoDropInPath), startup::sshCryptoText);
    EXPECT_EQ(modeOf(sshd::sshdCryptoDropInPath), 0644u);
    // The effective settings are checked as well as the file's text, since an earlier value
    // elsewhere in the configuration could win over the drop-in.
    CommandResult effective = runShell("sshd -T");
    ASSERT_EQ(effective.status, 0) << effective.output;
    EXPECT_THAT(effective.output, Not(HasSubstr("hmac-sha1")));
    EXPECT_THAT(effective.output, Not(HasSubstr("diffie-hellman-group14-sha256")));
    EXPECT_THAT(effective.output, HasSubstr("kexalgorithms curve25519-sha256,"));
    // Debian names the unit ssh, so "reload sshd" fails and the fallback reloads it.
    EXPECT_THAT(sshReloadsSince(before), ::testing::ElementsAre("reload sshd", "reload ssh"));

    // This text differs from the repair's own, so finding it unchanged shows that a file already
    // present is enough to stop the repair.
    const std::string own = "MACs hmac-sha2-512\n";
    put(sshd::sshdCryptoDropInPath, own);
    before = systemctlCalls().size();
    startup::ensureSSHCryptoHardening();
    EXPECT_EQ(fileText(sshd::sshdCryptoDropInPath), own);
    EXPECT_THAT(sshReloadsSince(before), IsEmpty());
}

TEST_F(SshRepairs, PasswordLoginsStayWithoutAUsableKeyOrWithTheMarker) {
    stdfs::remove(sshd::sshdKeyOnlyDropInPath);
    // The file exists and is not empty, yet holds only a commented-out key and a blank line,
    // neither of which lets anyone log in.
    put(userKeys, "# ssh-ed25519 AAAA retired\n\n");
    {
        StdoutCapture log;
        startup::ensureSSHPasswordAuthHardening();
        EXPECT_THAT(log.text(), HasSubstr("password auth left ENABLED"));
    }
    EXPECT_FALSE(stdfs::exists(sshd::sshdKeyOnlyDropInPath));

    // A link or FIFO is no key, and reading it does not hang.
    stdfs::remove(userKeys);
    // The target holds a key line, so the refusal has to come from the link and not from the
    // content.
    shell("echo 'ssh-ed25519 AAAA root' > /root/kim-target && ln -s /root/kim-target " +
          std::string(userKeys));
    EXPECT_FALSE(startup::hasUsableSSHKey());
    stdfs::remove(userKeys);
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // wait forever.
    shell(std::string("mkfifo ") + userKeys);
    EXPECT_FALSE(startup::hasUsableSSHKey());
    stdfs::remove(userKeys);

    put(userKeys, "ssh-ed25519 AAAAC3Nza kim@laptop\n");
    // With a key in place, only the marker still holds the drop-in back. It is empty: its presence
    // counts, not its content.
    put(agentpaths::keepSSHPasswordAuthMarker(), "");
    startup::ensureSSHPasswordAuthHardening();
    EXPECT_FALSE(stdfs::exists(sshd::sshdKeyOnlyDropInPath));
}

TEST_F(SshRepairs, AKeyUnderHomeReplacesTheOldDropinAndASecondStartIsSilent) {
    put(userKeys, "ssh-ed25519 AAAAC3Nza kim@laptop\n");
    put(sshd::sshdLegacyKeyOnlyDropInPath, "PasswordAuthentication no\n");
    stdfs::remove(sshd::sshdKeyOnlyDropInPath);
    size_t before = systemctlCalls().size();
    startup::ensureSSHPasswordAuthHardening();
    EXPECT_FALSE(stdfs::exists(sshd::sshdLegacyKeyOnlyDropInPath));
    EXPECT_EQ(fileText(sshd::sshdKeyOnlyDropInPath), startup::sshKeyOnlyText);
    // One run reloads twice here, and each reload tries sshd before it falls back to ssh, which
    // makes four calls.
    EXPECT_THAT(sshReloadsSince(before),
                ::testing::ElementsAre("reload sshd", "reload ssh", "reload sshd", "reload ssh"));
    // The -C option names a connection, so sshd also applies the Match blocks that fit kim.
    EXPECT_THAT(runShell("sshd -T -C user=kim,host=h,addr=127.0.0.1").output,
                HasSubstr("passwordauthentication no"));

    before = systemctlCalls().size();
    startup::ensureSSHPasswordAuthHardening();
    EXPECT_THAT(sshReloadsSince(before), IsEmpty());
}

TEST_F(SshRepairs, ADropinSshdRefusesIsPutBackWithoutAReload) {
    // Without a usable key the repair would leave the drop-in alone anyway, and the test would
    // prove nothing about putting it back.
    put(userKeys, "ssh-ed25519 AAAAC3Nza kim@laptop\n");
    const std::string older = "# older\nPasswordAuthentication no\n";
    put(sshd::sshdKeyOnlyDropInPath, older);
    // The unknown keyword makes sshd reject the configuration as a whole, whatever the repair
    // writes to its own file.
    put("/etc/ssh/sshd_config.d/zz-broken.conf", "NoSuchOption yes\n");
    size_t before = systemctlCalls().size();
    startup::ensureSSHPasswordAuthHardening();
    EXPECT_EQ(fileText(sshd::sshdKeyOnlyDropInPath), older);
    EXPECT_THAT(sshReloadsSince(before), IsEmpty());
}

TEST_F(SshRepairs, AnSFTPDropinSshdRefusesLeavesNoFileAndNoReload) {
    // With no earlier file to restore, undoing the change means that none remains.
    stdfs::remove(sshd::sshdSFTPDropInPath);
    put("/etc/ssh/sshd_config.d/zz-broken.conf", "NoSuchOption yes\n");
    size_t before = systemctlCalls().size();
    startup::ensureSSHSFTPConfig();
    EXPECT_FALSE(stdfs::exists(sshd::sshdSFTPDropInPath));
    EXPECT_THAT(sshReloadsSince(before), IsEmpty());
}

TEST_F(SshRepairs, SubscriptionHomesBecomeRootsAndLinksAreSkipped) {
    // Entry 7 is a real directory with a matching user sub7, 8 is a link to a directory of kim's,
    // and notes is a plain file. Only the first may change hands.
    shell(
        "groupadd -f www-data; mkdir -p /var/www/subscriptions/7 /srv/elsewhere && "
        "chown root:www-data /var/www/subscriptions/7 && chown kim:kim /srv/elsewhere && "
        "ln -s /srv/elsewhere /var/www/subscriptions/8 && touch /var/www/subscriptions/notes && "
        "chown kim /var/www/subscriptions/notes && useradd -r -s /bin/false sub7");
    startup::ensureSSHSFTPConfig();
    EXPECT_EQ(runShell("getent group tamrel-sftp").status, 0);
    EXPECT_EQ(fileText(sshd::sshdSFTPDropInPath), startup::sshSFTPText);
    EXPECT_EQ(runShell("sshd -t").status, 0);
    EXPECT_THAT(runShell("sshd -T -C user=sub7,host=h,addr=127.0.0.1").output,
                Not(HasSubstr("forcecommand internal-sftp")))
        << "sub7 is not in the group yet";

    startup::ensureMasterFTPHomesRootOwned();
    struct stat st {};
    ASSERT_EQ(::stat("/var/www/subscriptions/7", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The owner was root from the start, so the group, www-data before, is what shows that the
    // repair acted.
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_THAT(runShell("id -nG sub7").output, HasSubstr("tamrel-sftp"));
    // Without -L, stat would describe a link itself, so the target is named directly. A chown that
    // followed link 8 would show root here.
    EXPECT_EQ(runShell("stat -c %U:%G /srv/elsewhere").output, "kim:kim\n");
    EXPECT_EQ(runShell("stat -c %U /var/www/subscriptions/notes").output, "kim\n");
    // The same query found no forced command before sub7 joined the group, so membership alone
    // makes the difference.
    CommandResult sub7 = runShell("sshd -T -C user=sub7,host=h,addr=127.0.0.1");
    EXPECT_THAT(sub7.output, HasSubstr("forcecommand internal-sftp"));
    EXPECT_THAT(sub7.output, HasSubstr("chrootdirectory %h"));
}

// Runs after the test above: sub7 is in the group and its home is root's.
TEST_F(SshRepairs, AMasterFTPUserLogsInOverSFTPIntoItsChrootAndGetsNoShell) {
    const int port = freePort();
    // The chroot is the account's home, as %h stands for it, so sub7's home must be the directory
    // that root now owns. The file inside serves to recognise it later.
    shell(
        "usermod -d /var/www/subscriptions/7 sub7 && echo 'sub7:Sftp4Sub7' | chpasswd && "
        "touch /var/www/subscriptions/7/inside.txt");
    shell(fmt::format(
        "/usr/sbin/sshd -f /etc/ssh/sshd_config -o Port={} -o ListenAddress=127.0.0.1 "
        "-o UsePAM=no -E /run/sshd-startup-test.log -o PidFile=/run/sshd-startup-test.pid",
        port));
    // sshd goes to the background, so the port is polled up to 600 times with 0.1 s between tries,
    // at least a minute in all, before the wait fails.
    shell(
        fmt::format("for i in $(seq 600); do ssh-keyscan -p {} 127.0.0.1 >/dev/null 2>&1 && "
                    "exit 0; sleep 0.1; done; exit 1",
                    port));
    // `client` with its port option: "sftp -P" (not -b, whose batch mode allows no password) or
    // "ssh -p".
    auto login = [port](const std::string& client) {
        // With port 2222, login("sftp -P") begins "sshpass -p Sftp4Sub7 sftp -P 2222". The options
        // avoid a host key question and rule out keys, which leaves the password.
        return fmt::format(
            "sshpass -p Sftp4Sub7 {} {} -o StrictHostKeyChecking=no "
            "-o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no "
            "sub7@127.0.0.1",
            client, port);
    };
    CommandResult listing = runShell("printf 'pwd\\nls /\\n' | " + login("sftp -P") + " 2>&1");
    EXPECT_EQ(listing.status, 0) << listing.output
                                 << runShell("cat /run/sshd-startup-test.log").output;
    EXPECT_THAT(listing.output, HasSubstr("Remote working directory: /\n"));
    // Seeing the marker file under / proves that the session's root is the subscription directory
    // and not the host's.
    EXPECT_THAT(listing.output, HasSubstr("inside.txt"));
    // The forced command runs in place of id, so no "uid=" may appear. Empty input lets the SFTP
    // server end at once instead of waiting for a client.
    CommandResult command = runShell(login("ssh -p") + " id </dev/null 2>&1");
    EXPECT_THAT(command.output, Not(HasSubstr("uid=")));
    shell("kill $(cat /run/sshd-startup-test.pid)");
}

}  // namespace
}  // namespace tamrel::test

// The mail gateway set-up on Debian's own Postfix, Dovecot, Rspamd and unbound: together with the
// storage set-up it makes a standalone server that the services' own checkers accept, that
// takes mail from the internet for an address of its maps, passes it through the Rspamd milter
// and delivers it into the Maildir; a second run keeps what the routes wrote, and with PowerDNS
// running the resolver moves to port 5353.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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
#include "mailsvc/gateway/local_resolver.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The sending server of the internet: an address of its own on the sandbox's loopback, with
// the DNS records the local resolver answers for it.
constexpr const char* senderAddress = "203.0.113.9";
constexpr const char* senderZone =
    "server:\n"
    "  local-zone: \"example.org.\" static\n"
    "  local-data: 'example.org. TXT \"v=spf1 ip4:203.0.113.9 -all\"'\n"
    "  local-data: \"mx.example.org. A 203.0.113.9\"\n"
    "  local-data: \"example.org. A 203.0.113.9\"\n"
    "  local-data: \"example.org. MX 10 mx.example.org.\"\n"
    "  local-data: '_dmarc.example.org. TXT \"v=DMARC1; p=none\"'\n"
    "  local-zone: \"113.0.203.in-addr.arpa.\" static\n"
    "  local-data: \"9.113.0.203.in-addr.arpa. PTR mx.example.org.\"\n";

void addMailbox(const std::string& address) {
    const std::string domain = address.substr(address.find('@') + 1);
    const std::string local = address.substr(0, address.find('@'));
    // One lock covers the three appends and both postmap runs, so no other holder of it sees a
    // mailbox that is only half added.
    std::lock_guard lock(mail::mailFileLock);
    ASSERT_TRUE(mail::appendToFile(mail::virtualDomainsFile, domain + " OK\n"));
    ASSERT_TRUE(mail::appendToFile(mail::virtualMailboxUsersFile,
                                   address + " " + domain + "/" + local + "/\n"));
    ASSERT_TRUE(mail::appendToFile(
        mail::dovecotUsersFile,
        mail::formatDovecotUserLine(address, "{PLAIN}secret", mail::dovecotQuotaField(0)) + "\n"));
    // Postfix reads the compiled table and not the text file, so the appended lines count only
    // after postmap.
    ASSERT_TRUE(mail::runPostmap(mail::virtualDomainsFile));
    ASSERT_TRUE(mail::runPostmap(mail::virtualMailboxUsersFile));
}

// The servers are set up once and the tests share their state: mailboxes, rewritten files and a
// started PowerDNS stay in place for the tests that follow.
class MailGateway : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /run/sandbox/units && touch /run/sandbox/units/rspamd.real "
            "/run/sandbox/units/unbound.real");
        // The address must exist on the loopback before curl can bind to it as the sender's source
        // address.
        shell(std::string("ip addr add ") + senderAddress + "/32 dev lo");
        // The zone is written before the servers start and the gateway is set up, so the resolver
        // has the sender's records when the first mail arrives.
        ASSERT_TRUE(
            fs::writeFileAtomic("/etc/unbound/unbound.conf.d/test-sender.conf", senderZone, 0644));
        startMailServers();
        // The number of calls so far marks where the gateway's own begin; taking the calls from
        // there leaves out those of starting the servers.
        const size_t before = systemctlCalls().size();
        mailsvc::configureMailGateway("mx1.gw.test");
        gatewayCalls = callsSince(before);
        // The storage set-up follows the gateway's, because the gateway sets the recipient
        // restrictions whole and would drop the quota policy that the storage adds to them.
        mail::configureMailStorage();
        shell("systemctl start rspamd");
    }
    // The service calls of the first set-up.
    static inline std::vector<std::string> gatewayCalls;
};

TEST_F(MailGateway, TheCheckersAcceptTheSetUpAndTheServicesRun) {
    for (const char* check :
         {"postfix check", "doveconf -n >/dev/null", "rspamadm configtest", "unbound-checkconf"}) {
        const CommandResult result = runShell(check);
        EXPECT_EQ(result.status, 0) << check << ": " << result.output;
    }
    for (const char* unit : {"postfix", "dovecot", "rspamd", "unbound"}) {
        EXPECT_EQ(runShell(std::string("systemctl is-active --quiet ") + unit).status, 0) << unit;
    }
    // The domain is the host name without its first label: mx1.gw.test gives gw.test. The HELO
    // name is the full host name.
    EXPECT_EQ(runShell("postconf -h myhostname mydomain smtp_helo_name").output,
              "mx1.gw.test\ngw.test\nmx1.gw.test\n");
    // The submission service is appended to master.cf, so a count of one also rules out a second
    // copy.
    EXPECT_EQ(runShell("grep -c '^submission inet' /etc/postfix/master.cf").output, "1\n");
    // The appended submission service and the settings take one reload together.
    EXPECT_EQ(std::count(gatewayCalls.begin(), gatewayCalls.end(), "reload postfix"), 1)
        << ::testing::PrintToString(gatewayCalls);
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/99-tamrel-lmtp.conf"),
              "# tamrel — Dovecot LMTP for Postfix delivery\n"
              "service lmtp {\n"
              "  unix_listener /var/spool/postfix/private/dovecot-lmtp {\n"
              "    mode = 0600\n"
              "    user = postfix\n"
              "    group = postfix\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(fileText("/etc/dovecot/proxy-passdb"),
              "# Managed by tamrel Sitedesk — proxy map entries\n");
    // The map starts with its heading and no entries, yet it is compiled too, since Postfix opens
    // the .db file and not the text.
    EXPECT_EQ(fileText("/etc/postfix/transport_maps"), "# Managed by tamrel Sitedesk\n");
    EXPECT_TRUE(stdfs::exists("/etc/postfix/transport_maps.db"));
    // The stub listener of systemd-resolved occupies port 53 on a loopback address; it is turned
    // off so that unbound can have the port.
    EXPECT_EQ(fileText("/etc/systemd/resolved.conf.d/no-stub.conf"),
              "[Resolve]\nDNSStubListener=no\n");
    EXPECT_EQ(fileText("/etc/rspamd/local.d/options.inc"),
              "# tamrel — use local unbound resolver to avoid DNSBL rate limits\n"
              "dns {\n  nameserver = [\"127.0.0.1:53\"];\n}\n");
    // The thresholds rise with the score: a message scoring 5 is greylisted, one scoring 7 gets
    // the spam header, and one scoring 12 or more is rejected.
    EXPECT_EQ(fileText("/etc/rspamd/local.d/actions.conf"),
              "# tamrel — Spam action thresholds\ngreylist = 4;\nadd_header = 6;\nreject = 12;\n");
    // Only the length is compared here, so an edit that adds or removes bytes in this file's text
    // needs the number changed with it.
    EXPECT_EQ(fileText("/etc/rspamd/local.d/settings.conf").size(), 357u);
    // The grep takes the block names indented by exactly four spaces, so this checks which lists
    // are configured and in which order, not their settings.
    EXPECT_EQ(
        runShell("grep -o '^    [a-z0-9_]* {' /etc/rspamd/local.d/rbl.conf | tr -d ' {'").output,
        "spamhaus_zen\nspamcop\nnixspam\nbarracuda\nsorbs\nuceprotect1\nspamrats\nabuseat\n");
    EXPECT_EQ(modeOf("/var/lib/rspamd/dkim"), 0750u);
    EXPECT_EQ(modeOf("/etc/rspamd/local.d/settings.d"), 0755u);
    // The answer comes from the zone file the fixture wrote, so it also shows that the gateway's
    // resolver settings leave other files in that directory in effect.
    EXPECT_EQ(runShell("dig +short @127.0.0.1 -p 53 TXT example.org").output,
              "\"v=spf1 ip4:203.0.113.9 -all\"\n")
        << "Rspamd's resolver answers on port 53";
}

TEST_F(MailGateway, MailFromTheInternetPassesTheMilterAndLandsInTheMaildir) {
    addMailbox("ann@a.test");
    const std::string message =
        "Received: from client.example.org by mx.example.org; Tue, 15 Dec 2026 20:00:00 +0000\r\n"
        "From: Sender <sender@example.org>\r\nTo: Ann <ann@a.test>\r\n"
        "Subject: hello\r\nDate: Tue, 15 Dec 2026 20:00:00 +0000\r\n"
        "Message-ID: <1@example.org>\r\n\r\nplain mail through the gateway\r\n";
    // The message passes through the shell inside single quotes, so its text must not contain one.
    // The '%s' format keeps printf from interpreting the text.
    shell("printf '%s' '" + message + "' >/tmp/message.eml");
    const CommandResult sent = runShell(
        std::string("curl -sS --interface ") + senderAddress +
        " smtp://127.0.0.1:25/mx.example.org --mail-from sender@example.org --mail-rcpt ann@a.test "
        "--upload-file /tmp/message.eml 2>&1");
    // A status of 0 means only that Postfix accepted the message; the delivery happens afterwards,
    // hence the wait below.
    ASSERT_EQ(sent.status, 0) << sent.output << runShell("tail -n20 /var/log/postfix.log").output;

    // Rspamd's verdict decides between the inbox and Junk; either is the mailbox's Maildir.
    const std::string findDelivered =
        "find /var/vmail/a.test/ann/Maildir -path '*/new/*' -type f 2>/dev/null";
    // The pattern matches "new" at any depth below the Maildir, so it finds the message in the
    // inbox as well as in a Junk folder.
    ASSERT_TRUE(wait::until(std::chrono::seconds(60), [&] {
        return !runShell(findDelivered).output.empty();
    })) << runShell("tail -n20 /var/log/postfix.log /var/log/dovecot.log").output;
    const std::string delivered = runShell(findDelivered + " -exec cat {} +").output;
    EXPECT_THAT(delivered, HasSubstr("plain mail through the gateway"));
    // The message was sent without these headers, so finding them in the delivered file shows that
    // it went through the milter.
    EXPECT_THAT(delivered, HasSubstr("X-Spamd-Bar:"))
        << runShell("grep -i milter /var/log/postfix.log; tail -n 30 /var/log/rspamd/rspamd.log")
               .output;
    EXPECT_THAT(delivered, HasSubstr("X-Spam-Status:"));
}

TEST_F(MailGateway, ASecondRunKeepsWhatTheRoutesWroteAndRewritesItsOwnFiles) {
    const std::vector<std::string> roots{"/etc/postfix", "/etc/dovecot", "/etc/rspamd",
                                         "/etc/unbound", "/etc/systemd/resolved.conf.d"};
    // The snapshot is not const because the one expected difference is cut out of it before the
    // comparison.
    auto before = hostState(roots);
    mailsvc::configureMailGateway("mx1.gw.test");
    const auto after = hostState(roots);
    // The recipient restrictions are set whole: the storage's quota policy comes back with the
    // next storage or quota run.
    std::string& mainCf = before.at("/etc/postfix/main.cf");
    const std::string quotaPolicy = ", check_policy_service unix:private/quota-status";
    // The position is checked first, since erase with npos would throw. mainCf refers into the
    // snapshot, so the cut changes the state that the loop below expects.
    ASSERT_NE(mainCf.find(quotaPolicy), std::string::npos);
    mainCf.erase(mainCf.find(quotaPolicy), quotaPolicy.size());
    // A file that exists only after the run is compared with "(none)" and fails under its own
    // path. A file that vanished is not visited here; the size comparison below catches it.
    for (const auto& [path, state] : after) {
        EXPECT_EQ(state, before.contains(path) ? before.at(path) : "(none)") << path;
    }
    EXPECT_EQ(after.size(), before.size()) << "nothing changes on a second run";

    // The texts differ from what the first set-up wrote, so a run that wrote its defaults again
    // would show. These files must survive unchanged.
    const std::map<std::string, std::string> routesWrote{
        {"/etc/postfix/transport_maps", "b.test lmtp:[10.0.0.2]:24\n"},
        {"/etc/dovecot/proxy-passdb", "bob@b.test::proxy=y host=10.0.0.2\n"},
        {"/etc/rspamd/local.d/rbl.conf", "rbls {\n}\n"},
    };
    for (const auto& [path, text] : routesWrote) {
        ASSERT_TRUE(fs::writeFileAtomic(path, text, 0644));
    }
    // The thresholds belong to the gateway: unlike the files above, this edit has to be
    // overwritten by the next run.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/rspamd/local.d/actions.conf", "reject = 100;\n", 0644));
    // This file already has a setting but no auth service, so the run must append its block and
    // keep the existing line.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/dovecot/conf.d/99-tamrel-auth.conf",
                                    "auth_mechanisms = plain login\n", 0644));
    // These two files stand under names the gateway does not write itself; the run has to remove
    // them.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/dovecot/conf.d/99-veltrax-lmtp.conf", "", 0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/unbound/unbound.conf.d/veltrax.conf", "", 0644));

    // The empty host name is passed after a run with a real one, so the value checked further down
    // can only be the one kept from before.
    mailsvc::configureMailGateway("");
    for (const auto& [path, text] : routesWrote) EXPECT_EQ(fileText(path), text) << path;
    EXPECT_EQ(fileText("/etc/rspamd/local.d/actions.conf"),
              "# tamrel — Spam action thresholds\ngreylist = 4;\nadd_header = 6;\nreject = 12;\n");
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/99-tamrel-auth.conf"),
              "auth_mechanisms = plain login\n# tamrel — Dovecot SASL for Postfix\n"
              "service auth {\n"
              "  unix_listener /var/spool/postfix/private/auth {\n"
              "    mode = 0660\n"
              "    user = postfix\n"
              "    group = postfix\n"
              "  }\n"
              "}\n");
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/conf.d/99-veltrax-lmtp.conf"));
    EXPECT_FALSE(stdfs::exists("/etc/unbound/unbound.conf.d/veltrax.conf"));
    EXPECT_EQ(runShell("postconf -h myhostname").output, "mx1.gw.test\n")
        << "an empty host name leaves the host-name settings alone";
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
}

TEST_F(MailGateway, WithPowerDNSActiveTheResolverTakesPort5353) {
    // PowerDNS has to be active before the run, as the choice of port depends on it. The stub
    // setting is deleted first, so its absence afterwards shows that the run did not write it
    // again.
    shell("rm -f /etc/systemd/resolved.conf.d/no-stub.conf && systemctl start pdns");
    mailsvc::configureMailGateway("");
    EXPECT_FALSE(stdfs::exists("/etc/systemd/resolved.conf.d/no-stub.conf"));
    // The line breaks around the setting make this match the whole line, so a port that merely
    // begins with 5353 would not pass.
    EXPECT_THAT(fileText("/etc/unbound/unbound.conf.d/tamrel.conf"), HasSubstr("\n  port: 5353\n"));
    // Rspamd must follow the resolver to its new port, or its DNS lookups would go to the server
    // on port 53 instead.
    EXPECT_THAT(fileText("/etc/rspamd/local.d/options.inc"), HasSubstr("\"127.0.0.1:5353\""));

    const size_t before = systemctlCalls().size();
    // The resolver is already on port 5353 from the run above, and the three service calls are
    // still expected. The order counts: unbound restarts before PowerDNS, because a resolver still
    // holding port 53 could keep PowerDNS from binding it.
    mailsvc::fixUnboundPortConflict();
    EXPECT_THAT(callsSince(before),
                ::testing::ElementsAre("restart unbound", "reload rspamd", "restart pdns"));
    // The text is compared whole: this call writes the file without the heading comment that the
    // gateway set-up puts above the same block.
    EXPECT_EQ(fileText("/etc/rspamd/local.d/options.inc"),
              "dns {\n  nameserver = [\"127.0.0.1:5353\"];\n}\n");
    // The sender's zone is answered on the new port, so the move kept the resolver's other
    // settings.
    EXPECT_EQ(runShell("dig +short @127.0.0.1 -p 5353 TXT example.org").output,
              "\"v=spf1 ip4:203.0.113.9 -all\"\n");
    EXPECT_EQ(runShell("unbound-checkconf && rspamadm configtest >/dev/null").status, 0);
}

}  // namespace
}  // namespace tamrel::test

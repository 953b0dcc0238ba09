// The mail service repairs of the start-up run on Debian's own Dovecot, Postfix, nginx and PHP:
// the TLS drop-in moved to its current name and syntax (and put back when Dovecot refuses it),
// the domain maps completed from the mailbox map, Roundcube's submission over STARTTLS, Rspamd's
// DKIM selector, key ownership and ARC settings, the special folders, the mail set-up applied
// again where Postfix lost it, and the port-80 autoconfiguration vhost in front of an agent on a
// port of its own.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/server/mail_ssl.hpp"
#include "core/config/config.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/storage_paths.hpp"
#include "startup/mail/autoconfig_catchall_vhost.hpp"
#include "startup/mail/dovecot_special_folders.hpp"
#include "startup/mail/dovecot_ssl_migration.hpp"
#include "startup/mail/mail_configured.hpp"
#include "startup/mail/roundcube_submission.hpp"
#include "startup/mail/virtual_domains_sync.hpp"
#include "startup/rspamd/rspamd_signing.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* snakeoilCert = "/etc/ssl/certs/ssl-cert-snakeoil.pem";
constexpr const char* snakeoilKey = "/etc/ssl/private/ssl-cert-snakeoil.key";
constexpr const char* veltraxDropIn = "/etc/dovecot/conf.d/10-ssl-veltrax.conf";
constexpr const char* tamrelLegacyDropIn = "/etc/dovecot/conf.d/10-ssl-tamrel.conf";
// Dovecot reads conf.d in name order and a later setting replaces an earlier one, so a 91- file
// overrides the packaged 10-ssl.conf, which the 10- names above could not be relied on to do by
// their number.
constexpr const char* currentDropIn = "/etc/dovecot/conf.d/91-ssl-tamrel.conf";
constexpr const char* autoconfigVhost = "/etc/nginx/sites-enabled/00-tamrel-autoconfig.conf";

// The drop-in as Dovecot 2.3 writes it: the "<" before a path makes Dovecot take the value from
// that file.
std::string legacyText() {
    return std::string("ssl = yes\nssl_cert = <") + snakeoilCert + "\nssl_key = <" + snakeoilKey +
           "\n";
}

// The servers and the mail storage are set up once for the whole suite, so the tests share one
// host and see what earlier ones left. The second test, for example, starts by reading the drop-in
// that the first one wrote, so the order of the tests matters.
class MailServiceRepairs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
    }
};

// Follows one drop-in through three states: old name to current name, 2.3 syntax to 2.4, and back
// to 2.3. The certificate and key paths must survive each rewrite, as they are carried over from
// the file found on disk.
TEST_F(MailServiceRepairs, TLSDropInMovesToItsNameAndSyntaxOnce) {
    put(veltraxDropIn, legacyText());
    startup::migrateDovecotSSLConfig();
    EXPECT_EQ(fileText(currentDropIn),
              certdns::dovecotSSLSnippetText(snakeoilCert, snakeoilKey, {2, 3}));
    EXPECT_EQ(modeOf(currentDropIn), 0644u);
    EXPECT_FALSE(stdfs::exists(veltraxDropIn));
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
    // Compares the fingerprint of the certificate served on port 993 with that of the file, which
    // shows that the running Dovecot uses it and not merely that the configuration parses.
    EXPECT_THAT(runShell("echo | openssl s_client -connect 127.0.0.1:993 2>/dev/null | "
                         "openssl x509 -noout -fingerprint -sha256")
                    .output,
                HasSubstr(runShell(std::string("openssl x509 -noout -fingerprint -sha256 -in ") +
                                   snakeoilCert)
                              .output));

    // Converged: nothing written, nothing reloaded.
    const ino_t before = inodeOf(currentDropIn);
    const size_t calls = systemctlCalls().size();
    startup::migrateDovecotSSLConfig();
    // Comparing inodes catches a replacement by a new file even when its text is identical, which
    // a comparison of contents would miss.
    EXPECT_EQ(inodeOf(currentDropIn), before);
    EXPECT_EQ(systemctlCalls().size(), calls);

    // Dovecot 2.4 (its version and checker stand in): the newer syntax.
    put("/usr/local/sbin/dovecot", "#!/bin/sh\necho '2.4.1 (abc)'\n", 0755);
    put("/usr/local/bin/doveconf", "#!/bin/sh\nexit 0\n", 0755);
    startup::migrateDovecotSSLConfig();
    EXPECT_EQ(fileText(currentDropIn),
              certdns::dovecotSSLSnippetText(snakeoilCert, snakeoilKey, {2, 4}));
    EXPECT_THAT(fileText(currentDropIn), Not(HasSubstr("ssl_prefer_server_ciphers")));
    stdfs::remove("/usr/local/sbin/dovecot");
    stdfs::remove("/usr/local/bin/doveconf");
    startup::migrateDovecotSSLConfig();
    EXPECT_EQ(fileText(currentDropIn),
              certdns::dovecotSSLSnippetText(snakeoilCert, snakeoilKey, {2, 3}));
}

TEST_F(MailServiceRepairs, TLSDropInComesBackWhenDovecotRefusesAndKeylessOnesAreOnlyRenamed) {
    // The working drop-in left by the previous test, kept so that it can be put back at the end.
    const std::string kept = fileText(currentDropIn);
    stdfs::remove(currentDropIn);
    put(tamrelLegacyDropIn, legacyText());
    // This line fails the check whatever the new drop-in says, so the repair must undo its move:
    // the old file returns with its old text and the current name stays free.
    put("/etc/dovecot/conf.d/95-broken.conf", "this is no setting\n");
    startup::migrateDovecotSSLConfig();
    EXPECT_EQ(fileText(tamrelLegacyDropIn), legacyText());
    EXPECT_FALSE(stdfs::exists(currentDropIn));
    stdfs::remove("/etc/dovecot/conf.d/95-broken.conf");

    stdfs::remove(tamrelLegacyDropIn);
    // With a certificate but no key there is no pair to render in the current syntax, so the file
    // only changes its name and keeps its text byte for byte.
    put(veltraxDropIn, "ssl = yes\nssl_cert = </etc/only-a-cert.pem\n");
    startup::migrateDovecotSSLConfig();
    EXPECT_FALSE(stdfs::exists(veltraxDropIn));
    EXPECT_EQ(fileText(currentDropIn), "ssl = yes\nssl_cert = </etc/only-a-cert.pem\n");
    // The cert-only text must not stay behind, because later tests run doveconf and doveadm on
    // this configuration.
    put(currentDropIn, kept);
}

// shop.example is also the tail of myshop.example. A plain substring search for "shop.example OK"
// would find it inside "myshop.example OK" and leave the domain out, so entries have to be
// compared as whole lines.
TEST_F(MailServiceRepairs, MailboxDomainsJoinBothMapsWholeLinesOnly) {
    // Only ann's line brings a new domain. The comment and the catch-all address without a local
    // part add nothing, so catch.example appears in neither map, and the domain on bob's indented
    // line is listed already.
    put(mail::virtualMailboxUsersFile,
        "# Managed by tamrel Sitedesk\nann@shop.example shop.example/ann/\n"
        "@catch.example x\n  bob@myshop.example myshop.example/bob/\n");
    // Appending here has to supply the missing line feed first, or the two entries would run
    // together as "myshop.example OKshop.example OK".
    put(mail::virtualMailboxDomainsFile, "myshop.example OK");  // no final line feed
    put(mail::virtualDomainsFile, "myshop.example OK\n");
    // Without its compiled file the map cannot answer a lookup, so the repair has to build it
    // again as well as edit the text.
    stdfs::remove(std::string(mail::virtualDomainsFile) + ".db");

    startup::ensureVirtualDomainsSynced();
    EXPECT_EQ(fileText(mail::virtualMailboxDomainsFile), "myshop.example OK\nshop.example OK\n");
    EXPECT_EQ(fileText(mail::virtualDomainsFile), "myshop.example OK\nshop.example OK\n");
    for (const char* map : {mail::virtualMailboxDomainsFile, mail::virtualDomainsFile}) {
        // postmap -q on a hash: map reads the compiled file, so this shows that the new domain
        // reached what Postfix itself looks up.
        EXPECT_EQ(runShell(std::string("postmap -q shop.example hash:") + map).output, "OK\n")
            << map;
    }
    startup::ensureVirtualDomainsSynced();
    EXPECT_EQ(fileText(mail::virtualDomainsFile), "myshop.example OK\nshop.example OK\n");
}

// The repair writes its result to a candidate beside the config and lets PHP check it before it
// replaces the original. The first half follows a candidate that passes, the second one that
// fails.
TEST_F(MailServiceRepairs, RoundcubeSubmitsOverStartTLSOnceItsCandidatePassesPHP) {
    const std::string config = "/etc/roundcube/config.inc.php";
    const std::string plain =
        "<?php\n$config = [];\n$config['smtp_host'] = 'localhost:587';\n"
        "$config['smtp_user'] = '%u';\n";
    put(config, plain, 0640);
    shell("chown root:www-data " + config);
    startup::ensureRoundcubeSMTPConfig();
    const std::string fixed =
        "<?php\n$config = [];\n$config['smtp_host'] = 'tls://localhost:587';\n"
        "$config['smtp_user'] = '%u';\n\n$config['smtp_conn_options'] = ['ssl' => "
        "['verify_peer' => false, 'verify_peer_name' => false]];\n";
    EXPECT_EQ(fileText(config), fixed);
    // Replacing the file must keep owner, group and mode: www-data reads the config through its
    // group alone.
    EXPECT_EQ(runShell("stat -c '%U:%G %a' " + config).output, "root:www-data 640\n");
    EXPECT_EQ(runShell("php -l " + config + " >/dev/null").status, 0);
    const ino_t before = inodeOf(config);
    startup::ensureRoundcubeSMTPConfig();
    EXPECT_EQ(inodeOf(config), before);

    // The open bracket at the end is a parse error that was there before the repair. The host line
    // would qualify for the change, but the candidate fails the check, so the original stays and
    // the candidate is removed.
    const std::string broken = "<?php\n$config['smtp_host'] = 'localhost:587';\n$config[\n";
    put(config, broken, 0640);
    startup::ensureRoundcubeSMTPConfig();
    EXPECT_EQ(fileText(config), broken);
    EXPECT_FALSE(stdfs::exists(config + ".tamrel-new"));
}

// The first half runs with Rspamd stopped and the second with it running, because a changed file
// leads to a reload only when there is a running service to reload.
TEST_F(MailServiceRepairs, RspamdSignsWithTheMailSelectorAndOwnsItsKeys) {
    // The key path contains $selector, so changing the selector also changes which file is read:
    // for a.test it goes from a.test.default.key to a.test.mail.key.
    put("/etc/rspamd/local.d/dkim_signing.conf",
        "path = \"/var/lib/rspamd/dkim/$domain.$selector.key\";\nselector = \"default\";\n");
    put("/etc/rspamd/local.d/arc.conf", "selector = \"default\";\n");
    // A key directory of root's, with a link Rspamd's user planted to a file of root's.
    shell(
        "mkdir -p /var/lib/rspamd/dkim && chown -R root:root /var/lib/rspamd/dkim && "
        "touch /var/lib/rspamd/dkim/a.test.mail.key /etc/outside.key && "
        "ln -sfn /etc/outside.key /var/lib/rspamd/dkim/planted.key");
    shell("systemctl stop rspamd");
    size_t calls = systemctlCalls().size();

    startup::ensureRspamdDKIM();
    EXPECT_EQ(fileText("/etc/rspamd/local.d/dkim_signing.conf"),
              "path = \"/var/lib/rspamd/dkim/$domain.$selector.key\";\nselector = \"mail\";\n");
    // The directory and the key in it go to _rspamd, while the target of the link keeps its owner:
    // the change of ownership must not follow links out of the directory.
    EXPECT_EQ(runShell("stat -c %U /var/lib/rspamd/dkim /var/lib/rspamd/dkim/a.test.mail.key "
                       "/etc/outside.key")
                  .output,
              "_rspamd\n_rspamd\nroot\n");
    startup::ensureRspamdARC();
    EXPECT_EQ(fileText("/etc/rspamd/local.d/arc.conf"), startup::rspamdArcConfText);
    EXPECT_THAT(callsSince(calls), Not(Contains("reload rspamd")));

    // With Rspamd running, a change reloads it; a converged host reloads nothing.
    shell("systemctl start rspamd");
    // One extra space is enough to count as drift, because the file is compared with the expected
    // text as a whole.
    put("/etc/rspamd/local.d/arc.conf", std::string(startup::rspamdArcConfText) + " ");
    calls = systemctlCalls().size();
    startup::ensureRspamdDKIM();
    startup::ensureRspamdARC();
    EXPECT_EQ(fileText("/etc/rspamd/local.d/arc.conf"), startup::rspamdArcConfText);
    EXPECT_THAT(callsSince(calls), Contains("reload rspamd"));
    // Both files now hold their final text, so running the two repairs again must not ask for a
    // reload.
    calls = systemctlCalls().size();
    startup::ensureRspamdDKIM();
    startup::ensureRspamdARC();
    EXPECT_THAT(callsSince(calls), Not(Contains("reload rspamd")));
}

TEST_F(MailServiceRepairs, SpecialFoldersPassDoveconfAndAreSubscribed) {
    startup::ensureDovecotSpecialFolders();
    EXPECT_EQ(fileText("/etc/dovecot/conf.d/99-tamrel-mailboxes.conf"),
              startup::dovecotSpecialFoldersText);
    // doveconf prints the value from the merged configuration, so this shows that the setting
    // takes effect and is not overridden by another file.
    EXPECT_EQ(runShell("doveconf -h mail_max_userip_connections 2>/dev/null").output, "50\n");
    // A user added just for this test, with no mailbox and no login so far: the folders listed
    // below can come only from the configuration.
    shell("printf 'folders@special.test:{PLAIN}x::::::\\n' >>" +
          std::string(mail::dovecotUsersFile));
    // The -s option lists subscribed folders only, so a folder that was defined without being
    // subscribed would be absent from this output.
    EXPECT_EQ(runShell("doveadm mailbox list -s -u folders@special.test | sort").output,
              "Drafts\nJunk\nSent\nTrash\n");
}

// Four runs of the same repair: a host without a mail role, a mail server that lost its set-up,
// the same server once it is whole, and one without a master.cf. Only the second may apply
// anything.
TEST_F(MailServiceRepairs, MailSetUpComesBackOnlyWhereItIsMissing) {
    Config web;
    web.serverRoles = "web";
    Config mailServer;
    mailServer.serverRoles = "mail_storage";
    // An empty virtual_mailbox_domains is what the repair takes as a sign that the mail set-up is
    // gone.
    shell("postconf -e 'virtual_mailbox_domains = '");
    {
        // Each capture lives in a block of its own, so its output is that of one run and the
        // capture has ended before the next begins.
        StdoutCapture out;
        startup::ensureMailConfigured(web);
        EXPECT_EQ(out.text(), "");
    }
    {
        StdoutCapture out;
        startup::ensureMailConfigured(mailServer);
        EXPECT_THAT(out.text(),
                    HasSubstr("ensureMailConfigured: tamrel mail config absent — applying"));
    }
    EXPECT_THAT(runShell("postconf -h virtual_mailbox_domains").output,
                HasSubstr(mail::virtualDomainsFile));
    // The set-up ends with the managed services, so the next start finds nothing to change:
    // master.cf keeps its inode and no mail service is reloaded or restarted.
    const std::string masterCf = fileText(mail::postfixMasterCf);
    EXPECT_THAT(masterCf, HasSubstr("\nsmtps inet "));
    const ino_t masterCfInode = inodeOf(mail::postfixMasterCf);
    const size_t callsBefore = systemctlCalls().size();
    {
        StdoutCapture out;
        startup::ensureMailConfigured(mailServer);
        EXPECT_THAT(out.text(), Not(HasSubstr("config absent")));
    }
    EXPECT_EQ(fileText(mail::postfixMasterCf), masterCf);
    EXPECT_EQ(inodeOf(mail::postfixMasterCf), masterCfInode);
    // Questions such as is-active are allowed, as they change nothing. Any other verb would mean
    // that a start on a healthy host disturbs the mail services.
    for (const std::string& call : callsSince(callsBefore)) {
        EXPECT_TRUE(call.starts_with("is-")) << call;
    }
    // The setting is emptied again, so the set-up looks lost as before, but without master.cf the
    // repair must stay silent and not try to apply it.
    shell(
        "mv /etc/postfix/master.cf /etc/postfix/master.cf.away && postconf -e "
        "'virtual_mailbox_domains = '");
    {
        StdoutCapture out;
        startup::ensureMailConfigured(mailServer);
        EXPECT_EQ(out.text(), "");
    }
    shell("mv /etc/postfix/master.cf.away /etc/postfix/master.cf");
}

// The first half lets a real agent write the vhost during its own start and sends requests through
// nginx to it. The second calls the repair directly on an nginx whose configuration is broken.
TEST_F(MailServiceRepairs, AutoconfigVhostReachesTheAgentOnItsOwnPort) {
    shell("systemctl start nginx");
    AgentProcess agent;
    ASSERT_TRUE(agent.start({.env = {{"SERVER_ROLES", "web"}}}));
    // The agent has to be on a port other than 50000, or a vhost with that number fixed in it
    // would pass the comparison below too.
    ASSERT_NE(agent.port(), 50000);
    EXPECT_EQ(fileText(autoconfigVhost),
              startup::autoconfigCatchAllVhostText("https://127.0.0.1:" +
                                                   std::to_string(agent.port()))
                  .value());
    EXPECT_EQ(runShell("nginx -t 2>/dev/null").status, 0);
    // The domain in the answer comes from the Host header: autoconfig.shop.example gives
    // shop.example. curl adds a space and the status after the body, which is why the answer is
    // checked for ending in " 200".
    const std::string answer = runShell(
                                   "curl -s -H 'Host: autoconfig.shop.example' -w ' %{http_code}' "
                                   "http://127.0.0.1/mail/config-v1.1.xml")
                                   .output;
    EXPECT_THAT(answer, HasSubstr("<domain>shop.example</domain>"));
    EXPECT_TRUE(answer.ends_with(" 200")) << answer;
    // Only the autoconfiguration paths lead to the agent; another path on the same catch-all vhost
    // ends in a 404.
    EXPECT_THAT(runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: autodiscover.x.test' "
                         "http://127.0.0.1/secret")
                    .output,
                "404");

    // Another vhost breaks nginx: the write is undone and nginx is not reloaded.
    Config cfg;
    cfg.agentPort = "50000";
    // The agent's start has already written the vhost, so it is removed to give the repair
    // something to write. As no earlier file exists, undoing the write means that none is left.
    stdfs::remove(autoconfigVhost);
    put("/etc/nginx/conf.d/broken.conf", "broken directive;\n");
    const size_t calls = systemctlCalls().size();
    startup::ensureAutoconfigVhost(cfg);
    EXPECT_FALSE(stdfs::exists(autoconfigVhost));
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
    stdfs::remove("/etc/nginx/conf.d/broken.conf");
}

}  // namespace
}  // namespace tamrel::test

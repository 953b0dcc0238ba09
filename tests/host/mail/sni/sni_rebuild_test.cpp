// The start-up rebuild of the mail SNI map and snippet against the real postmap, postconf and
// doveconf: it reports nothing, a converged host is left alone, and a snippet Dovecot refuses is
// replaced by the disabled one.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "mail/sni/sni_apply.hpp"
#include "startup/rspamd/mail_blocks.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr const char* snippet = "/etc/dovecot/conf.d/11-sni-tamrel.conf";

// A domain's pair in the Postfix directory with its Dovecot links, as a set leaves them.
void addDomain(const std::string& domain) {
    TestCert made = makeTestCert("/tmp/made/" + domain, domain, {domain});
    stdfs::create_directories("/etc/postfix/sni");
    stdfs::create_directories("/etc/dovecot/sni");
    stdfs::copy_file(made.certPath, "/etc/postfix/sni/" + domain + ".pem");
    stdfs::copy_file(made.keyPath, "/etc/postfix/sni/" + domain + ".key");
    for (const char* ext : {".pem", ".key"}) {
        stdfs::create_symlink("/etc/postfix/sni/" + domain + ext,
                              "/etc/dovecot/sni/" + domain + ext);
    }
}

TEST(SNIRebuild, StartUpRebuildWritesMapAndSnippetAndDefusesARefusedSnippet) {
    shell(
        "make-ssl-cert generate-default-snakeoil --force-overwrite && "
        "ln -sf /etc/ssl/certs/ssl-cert-snakeoil.pem /etc/dovecot/private/dovecot.pem && "
        "ln -sf /etc/ssl/private/ssl-cert-snakeoil.key /etc/dovecot/private/dovecot.key && "
        "systemctl start postfix dovecot");
    addDomain("mail.b.test");
    addDomain("mail.a.test");
    stdfs::copy_file("/etc/postfix/sni/mail.a.test.pem", "/etc/postfix/sni/nokey.test.pem");

    // The Dovecot block of the start-up run rebuilds when the directory holds an entry.
    size_t before = systemctlCalls().size();
    startup::runDovecotBlock(Config{});
    EXPECT_THAT(callsSince(before), Contains("reload postfix"));
    EXPECT_THAT(callsSince(before), Contains("reload dovecot"));
    EXPECT_EQ(fileText("/etc/postfix/sni_maps"),
              "mail.a.test /etc/postfix/sni/mail.a.test.key /etc/postfix/sni/mail.a.test.pem\n"
              "mail.b.test /etc/postfix/sni/mail.b.test.key /etc/postfix/sni/mail.b.test.pem\n");
    EXPECT_EQ(runShell("postmap -s hash:/etc/postfix/sni_maps | cut -f1 | sort").output,
              "mail.a.test\nmail.b.test\n");
    EXPECT_EQ(runShell("postconf -h tls_server_sni_maps").output, "hash:/etc/postfix/sni_maps\n");
    EXPECT_THAT(fileText(snippet), ::testing::HasSubstr("local_name mail.b.test {\n"));
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);

    // A converged start rebuilds nothing and reloads neither service; a renewed certificate is
    // built in again and served.
    before = systemctlCalls().size();
    startup::runDovecotBlock(Config{});
    EXPECT_THAT(callsSince(before), Not(Contains("reload postfix")));
    EXPECT_THAT(callsSince(before), Not(Contains("reload dovecot")));
    const std::string database = fileText("/etc/postfix/sni_maps.db");
    TestCert renewed = makeTestCert("/tmp/renewed", "mail.a.test", {"mail.a.test"});
    stdfs::copy_file(renewed.certPath, "/etc/postfix/sni/mail.a.test.pem",
                     stdfs::copy_options::overwrite_existing);
    before = systemctlCalls().size();
    startup::runDovecotBlock(Config{});
    EXPECT_THAT(callsSince(before), Contains("reload postfix"));
    EXPECT_THAT(callsSince(before), Contains("reload dovecot"));
    EXPECT_NE(fileText("/etc/postfix/sni_maps.db"), database);

    // A Dovecot that reports 2.4 gets the 2.4 syntax, which the installed 2.3 refuses.
    shell(
        "printf '#!/bin/sh\\n[ \"$1\" = --version ] && echo 2.4.1 && exit 0\\n"
        "exec /usr/sbin/dovecot \"$@\"\\n' >/run/sandbox/bin/dovecot && "
        "chmod 755 /run/sandbox/bin/dovecot");
    before = systemctlCalls().size();
    mail::rebuildMailSNI();
    stdfs::remove("/run/sandbox/bin/dovecot");
    // Postfix takes its map up unchecked; Dovecot reloads once, with the disabled snippet.
    EXPECT_THAT(callsSince(before), ElementsAre("reload postfix", "reload dovecot"));
    EXPECT_EQ(
        fileText(snippet),
        "# Veltrax — Mail SNI (auto-generated, do not edit)\n# Disabled due to config error\n");
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
}

}  // namespace
}  // namespace tamrel::test

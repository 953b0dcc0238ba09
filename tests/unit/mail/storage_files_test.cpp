/*
 * Pins the Dovecot configuration texts and the edits made to existing configuration files, for the
 * 2.3 and 2.4 syntaxes. Generated texts are compared in full or by size, so a changed byte count
 * or wording shows up here. The edit functions take the current text and answer the new one, or
 * nullopt when the file already fits and need not be written; missingMailLocationLines instead
 * answers just the lines to append, with an empty string for none.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/dovecot/dovecot_version.hpp"
#include "core/exec/recording_runner.hpp"
#include "mail/dovecot_conf_edits.hpp"
#include "mail/storage_texts.hpp"

namespace tamrel::mail {
namespace {

// The two syntaxes differ in setting names and in variables, such as %d/%n against %{user |
// domain}/%{user | username}, so the version decides which text or edit applies.
constexpr dovecot::Version v23{2, 3};
constexpr dovecot::Version v24{2, 4};

// With "dovecot --version" answering 2.4, the owned files are the 2.4 texts to the byte.
TEST(MailStorageFiles, Dovecot24TextsAsTheyStand) {
    exec::RecordingRunner runner;
    // The answer must be registered before detectVersion runs. The suffix after 2.4.1 is there to
    // show that a packaged version string still leads to the 2.4 texts.
    runner.answer({"dovecot", "--version"},
                  exec::RunResult{.exitCode = 0, .out = "2.4.1-4 (7d8c0e5759)\n"});
    const dovecot::Version version = dovecot::detectVersion();
    EXPECT_EQ(authIncludeText(version),
              "# tamrel Sitedesk — virtual mailbox authentication\n\npassdb tamrel {\n  driver = "
              "passwd-file\n  default_password_scheme = SHA512-CRYPT\n  passwd_file_path = "
              "/etc/dovecot/users\n}\n\nuserdb tamrel {\n  driver = passwd-file\n  "
              "passwd_file_path = /etc/dovecot/users\n\n  fields {\n    uid = vmail\n    gid = "
              "vmail\n    home = /var/vmail/%{user | domain}/%{user | username}\n  }\n}\n");
    EXPECT_EQ(
        lmtpListenerText(),
        "# tamrel Sitedesk — Dovecot LMTP delivery from Postfix + SASL auth socket\n\nservice "
        "lmtp {\n  unix_listener /var/spool/postfix/private/dovecot-lmtp {\n    mode = "
        "0600\n    user = postfix\n    group = postfix\n  }\n}\n\nservice auth {\n  "
        "unix_listener /var/spool/postfix/private/auth {\n    mode = 0660\n    user = "
        "postfix\n    group = postfix\n  }\n}\n");
    EXPECT_EQ(sieveConfText(version),
              "# tamrel Sitedesk — Sieve: Spam -> Junk folder\n\nprotocol lmtp {\n  mail_plugins "
              "{\n    sieve = yes\n  }\n}\n\nsieve_script spam-to-junk {\n  type = before\n  path "
              "= /var/vmail/sieve/spam-to-junk.sieve\n}\n");
    EXPECT_EQ(spamToJunkSieveText(),
              "require [\"fileinto\", \"mailbox\"];\n\nif header :contains \"X-Spam-Flag\" "
              "\"Yes\" {\n    fileinto :create \"Junk\";\n    stop;\n}\n\nif header :is "
              "\"X-Spam\" \"Yes\" {\n    fileinto :create \"Junk\";\n    stop;\n}\n");
    EXPECT_EQ(quotaConfText(version),
              "# tamrel Sitedesk — Dovecot quota + quota-status for Postfix\n\nmail_plugins {\n  "
              "quota = yes\n}\n\nprotocol imap {\n  mail_plugins {\n    imap_quota = yes\n  "
              "}\n}\n\nprotocol lmtp {\n  mail_plugins {\n    quota = yes\n    sieve = yes\n  "
              "}\n}\n\nquota User {\n  driver = maildir\n}\n\nquota_storage_grace = "
              "10M\nquota_status_success = DUNNO\nquota_status_nouser = "
              "DUNNO\nquota_status_overquota = 552 5.2.2 Mailbox full\n\nservice quota-status {\n "
              " executable = quota-status -p postfix\n  unix_listener "
              "/var/spool/postfix/private/quota-status {\n    user = postfix\n    group = "
              "postfix\n    mode = 0660\n  }\n  client_limit = 1\n}\n");
    // The sizes are in bytes, not characters: the dash in the heading takes three bytes in UTF-8.
    EXPECT_EQ(quotaConfText(version).size(), 596u);
    EXPECT_EQ(quotaConfText(v23).size(), 630u);
    // Both percent signs are expected in the finished text, as find compares plain characters and
    // does no formatting.
    EXPECT_NE(quotaConfText(v23).find("  quota_grace = 10%%\n"), std::string_view::npos);
}

// An active listen line for IPv4 alone is commented out and a new block is appended, whereas one
// that already names both families, with or without a space after the comma, leaves the text
// alone. The block begins with a line break: after "x = 1" without a line end it merely closes
// that line, after a finished line it yields a blank one.
TEST(MailStorageFiles, ListenOnBothFamilies) {
    struct Case {
        std::string_view text;
        // Holds the whole new text, or nullopt where no edit is expected.
        std::optional<std::string> edited;
    } cases[] = {
        {"!include conf.d/*.conf\n",
         "!include conf.d/*.conf\n\n# tamrel — listen on IPv4 + IPv6\nlisten = *, ::\n"},
        {"listen = *\nx = 1",
         "# listen = *\nx = 1\n# tamrel — listen on IPv4 + IPv6\nlisten = *, ::\n"},
        {"  listen = *, ::\n", std::nullopt},
        {"listen=*,::\n", std::nullopt},
        {"#listen = *\nlisten = *, ::\n", std::nullopt},
        {"", "\n# tamrel — listen on IPv4 + IPv6\nlisten = *, ::\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(withListenOnBothFamilies(c.text), c.edited) << c.text;
}

// The cases cover switching off the system include, dropping repeated own includes and taking over
// the veltrax include. An active veltrax line is replaced in place, so "b" still follows it; a
// commented one is left alone and the own include is appended instead. The short spelling
// auth-tamrel.conf.ext counts as a repeat of the full path.
TEST(MailStorageFiles, AuthIncludes) {
    // Without a line end on purpose: an appended include closes the text with no final line break,
    // while one already inside a text keeps the break that follows it.
    const std::string own = "!include /etc/dovecot/auth-tamrel.conf.ext";
    struct Case {
        std::string text;
        std::optional<std::string> edited;
    } cases[] = {
        {"auth_mechanisms = plain\n!include auth-system.conf.ext\n",
         "auth_mechanisms = plain\n#!include auth-system.conf.ext\n\n" + own},
        {"#!include auth-system.conf.ext\n" + own + "\n", std::nullopt},
        {own + "\n" + own + "\n!include auth-tamrel.conf.ext\nx\n", own + "\nx\n"},
        {"a\n!include /etc/dovecot/auth-veltrax.conf.ext\nb", "a\n" + own + "\nb"},
        {"#!include auth-veltrax.conf.ext\n", "#!include auth-veltrax.conf.ext\n\n" + own},
    };
    for (const Case& c : cases) EXPECT_EQ(withTamrelAuthInclude(c.text), c.edited) << c.text;
}

TEST(MailStorageFiles, MailDriverAndLocation) {
    // One text exercises both 2.4 changes: the commented driver line is activated, and the active
    // inbox path is commented out. The last line lacks a line end and must not gain one.
    const std::string_view mail24 =
        "#  mail_driver = maildir\nmail_inbox_path = /var/mail/%{user}\nx = 1";
    EXPECT_EQ(withMaildirDriver(mail24, v24),
              "mail_driver = maildir\n#mail_inbox_path = /var/mail/%{user}\nx = 1");
    EXPECT_EQ(withMaildirDriver("mail_driver = mbox\n", v24), "mail_driver = maildir\n");
    // The wanted driver is active and the inbox path already commented, so nothing is left to do.
    EXPECT_EQ(withMaildirDriver("mail_driver = maildir\n#mail_inbox_path = x\n", v24),
              std::nullopt);
    const std::string_view mail23 =
        "#   mail_location = maildir:~/Maildir\n"
        "mail_location = mbox:~/mail:INBOX=/var/mail/%u\n";
    // For 2.3 the active mbox location is only commented out; the maildir example above it is not
    // activated. The new location comes from missingMailLocationLines.
    EXPECT_EQ(
        withMaildirDriver(mail23, v23),
        "#   mail_location = maildir:~/Maildir\n#mail_location = mbox:~/mail:INBOX=/var/mail/%u\n");
    // The 2.4 setting names mean nothing to the 2.3 edit, which finds no mail_location here and
    // reports no change.
    EXPECT_EQ(withMaildirDriver(mail24, v23), std::nullopt);

    EXPECT_EQ(missingMailLocationLines("!include conf.d/*.conf\n", v24),
              "\n# tamrel virtual mailbox storage\n"
              "mail_home = /var/vmail/%{user | domain}/%{user | username}\n"
              "mail_path = /var/vmail/%{user | domain}/%{user | username}/Maildir\n");
    // Presence of the setting is what counts, not its value: a mail_home with another path is kept
    // and just mail_path is added.
    EXPECT_EQ(missingMailLocationLines("mail_home = /var/vmail/x\n", v24),
              "\n# tamrel virtual mailbox storage\n"
              "mail_path = /var/vmail/%{user | domain}/%{user | username}/Maildir\n");
    EXPECT_EQ(missingMailLocationLines("", v23),
              "\n# tamrel virtual mailbox storage\nmail_home = /var/vmail/%d/%n\n"
              "mail_location = maildir:/var/vmail/%d/%n/Maildir\n");
    // Both settings exist, so even the heading is left out, although the location ends in /M
    // rather than /Maildir.
    EXPECT_EQ(
        missingMailLocationLines(
            "mail_home = /var/vmail/%d/%n\nmail_location = maildir:/var/vmail/%d/%n/M\n", v23),
        "");
}

// Two settings are completed independently. If both are missing they go to the top of the file; a
// missing storage version goes right below an existing config version.
TEST(MailStorageFiles, VersionLinesOn24Only) {
    EXPECT_EQ(withConfigVersion("!include conf.d/*.conf\n", v24),
              "dovecot_config_version = 2.4.0\ndovecot_storage_version = 2.4.0\n"
              "!include conf.d/*.conf\n");
    // The new line takes its number from the given version, 2 and 5 becoming 2.5.0, while the
    // storage version already in the file keeps its 2.4.0.
    EXPECT_EQ(withConfigVersion("a\ndovecot_storage_version = 2.4.0\n", dovecot::Version{2, 5}),
              "dovecot_config_version = 2.5.0\na\ndovecot_storage_version = 2.4.0\n");
    EXPECT_EQ(withConfigVersion("a\ndovecot_config_version = 2.4.0\nb", v24),
              "a\ndovecot_config_version = 2.4.0\ndovecot_storage_version = 2.4.0\nb");
    EXPECT_EQ(
        withConfigVersion("dovecot_config_version = 2.4.0\ndovecot_storage_version = 2.4.0", v24),
        std::nullopt);
    EXPECT_EQ(withConfigVersion("!include conf.d/*.conf\n", v23), std::nullopt);

    // What separates the two texts is the include of conf.d: a file without it counts as crippled.
    EXPECT_TRUE(isCrippledDovecotConf("protocols = imap\n"));
    EXPECT_FALSE(isCrippledDovecotConf("!include conf.d/*.conf\n"));
}

}  // namespace
}  // namespace tamrel::mail

/*
 * Checks what a mailbox is made from and what is read back: accepted password hashes, the key and
 * home derived from an address, the quota and hash in its Dovecot user line, and the SQL that
 * mirrors it into the groupware table. The readers return an empty text when nothing is found.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "mail/groupware_users.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/mailboxes/password_hash.hpp"
#include "mail/mailboxes/storage_mailboxes.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mail {
namespace {

TEST(PasswordHash, SchemesThatKeepTheClearPasswordAndFieldBreakersAreRefused) {
    struct Case {
        std::string hash;
        bool accepted;
    };
    // A colon would start the next field of the user line and a line break a new entry, so either
    // is refused whatever the scheme.
    const Case cases[] = {
        {"{SHA512-CRYPT}$6$salt$hash", true},
        {"{BLF-CRYPT}$2y$05$abc", true},
        {"{", true},
        {"{PLAIN-MD5}abc", true},
        {"{PLAIN}secret", false},
        {"{plain}secret", false},
        {"{PLAIN.B64}c2VjcmV0", false},
        {"{CLEAR}secret", false},
        {"{CLEARTEXT.HEX}7365", false},
        {"{PLAIN-TRUNC}secret", false},
        {"SHA512-CRYPT}x", false},
        {"", false},
        {"{SHA512-CRYPT}a:b", false},
        {"{SHA512-CRYPT}a\nb", false},
        {"{SHA512-CRYPT}a\rb", false},
        {std::string("{SHA512-CRYPT}a\0b", 17), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAcceptedPasswordHash(c.hash), c.accepted) << c.hash;
}

TEST(MailboxKey, AddressesBecomeKeysAndHomesInLowerCase) {
    auto key = mailboxKey("Info.Desk@Example.COM");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->address, "info.desk@example.com");
    EXPECT_EQ(key->home(), "/var/vmail/example.com/info.desk");
    // The home is built from the two halves of the address, so `..` or a slash in either could
    // lead out of the mail directory.
    for (const char* bad : {"no-at", "a@..", "../x@y.test", "a b@c.test", "a@b/c"}) {
        EXPECT_FALSE(mailboxKey(bad)) << bad;
    }
}

TEST(UserFileFields, QuotaAndHashAreReadFromTheAddressesOwnLine) {
    test::TempDir dir;
    const std::string users = dir.path() + "/users";
    // The address has two lines of its own, and the two readers differ on them: the hash comes
    // from the first, `h2`, and the quota from the second, as the first has none. The `.org` line
    // above has a quota that must not be picked up.
    ASSERT_TRUE(fs::writeFileAtomic(users,
                                    "ann@a.test.org:{X}h1::::::userdb_quota_storage_size=5M\n"
                                    "ann@a.test:{X}h2::::::\n"
                                    "ann@a.test:{X}h3::::::userdb_quota_rule=*:storage=2048M x\n"
                                    "bob@a.test:{X}h4\n",
                                    0600));
    EXPECT_EQ(readDovecotQuota("ann@a.test", users), "userdb_quota_rule=*:storage=2048M x");
    EXPECT_EQ(readDovecotQuota("bob@a.test", users), "");
    EXPECT_EQ(readDovecotQuota("ann@a.test", dir.path() + "/missing"), "");
    EXPECT_EQ(dovecotUserHash("ann@a.test", users), "{X}h2");
    EXPECT_EQ(dovecotUserHash("bob@a.test", users), "{X}h4");
    EXPECT_EQ(dovecotUserHash("cy@a.test", users), "");
}

TEST(GroupwareRow, ValuesAreQuotedLiteralsWithTheirQuotesDoubled) {
    // `{X}h'` becomes `'{X}h'''`: opening quote, the text with its quote doubled, closing quote.
    // The address fills four columns, but on conflict just the password and mail are updated.
    EXPECT_EQ(sogoUserUpsertSQL("o'neil@a.test", "{X}h'"),
              "INSERT INTO sogo_users (c_uid, c_name, c_password, c_cn, mail) VALUES "
              "('o''neil@a.test','o''neil@a.test','{X}h''','o''neil@a.test','o''neil@a.test') "
              "ON CONFLICT (c_uid) DO UPDATE SET c_password = EXCLUDED.c_password, mail = "
              "EXCLUDED.mail;");
    EXPECT_EQ(sogoUserDeleteSQL("o'neil@a.test"),
              "DELETE FROM sogo_users WHERE c_uid = 'o''neil@a.test';");
}

}  // namespace
}  // namespace tamrel::mail

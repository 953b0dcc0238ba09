/*
 * Checks the input a mailbox is made from: a ready password hash must not reveal the password or
 * break the line it is stored in, and an address must yield a lower-case key and home directory.
 */
#include <string>

#include <gtest/gtest.h>

#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/mailboxes/password_hash.hpp"

namespace tamrel::mail {
namespace {

TEST(PasswordHash, SchemesThatKeepTheClearPasswordAndFieldBreakersAreRefused) {
    struct Case {
        std::string hash;
        bool accepted;
    };
    // Clear-text schemes are refused in either case and with an encoding suffix, while `PLAIN-MD5`
    // is a real hash and passes. A closing brace is not required, so `{` passes. The NUL row is 17
    // bytes long: 14 for the scheme, 3 for `a`, NUL and `b`.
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
    for (const char* bad : {"no-at", "a@..", "../x@y.test", "a b@c.test", "a@b/c"}) {
        EXPECT_FALSE(mailboxKey(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::mail

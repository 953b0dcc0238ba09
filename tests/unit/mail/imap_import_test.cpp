/*
 * Pins how the IMAP import keeps source values from adding Dovecot settings: a password is escaped
 * into one quoted value, and hosts, users and passwords that could still break out are refused by
 * name. An empty refusal text means the request may go ahead.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/imports/imap_import.hpp"

namespace tamrel::mail {
namespace {

TEST(ImapImport, PasswordBecomesOneQuotedDovecotValue) {
    // A quote and a backslash each gain a backslash, so `pa"ss\word` becomes `"pa\"ss\\word"` and
    // the value cannot end early.
    EXPECT_EQ(dovecotQuotedValue(R"(pa"ss\word)"), R"("pa\"ss\\word")");
    EXPECT_EQ(dovecotQuotedValue("!include /etc/shadow"), "\"!include /etc/shadow\"");
}

TEST(ImapImport, SourceValuesThatCouldAddSettingsAreRefused) {
    auto source = [](std::string host, std::string user, std::string password) {
        return imapMigrationRequest{.SourceHost = std::move(host),
                                    .SourceUser = std::move(user),
                                    .SourcePassword = std::move(password)};
    };
    EXPECT_EQ(importSourceRefusal(source("imap.example.com", "ann", "p\"w\\")), "");
    EXPECT_EQ(importSourceRefusal(source("192.0.2.7", "ann", "x")), "");
    EXPECT_EQ(importSourceRefusal(source("2001:db8::1", "ann", "x")), "");
    struct Case {
        imapMigrationRequest req;
        std::string refusal;
    };
    // The NUL row passes its length, 3, because a plain literal would stop at the NUL and test
    // just `a`.
    for (const Case& c : std::vector<Case>{
             {source("imap.example.com", "ann", "a\nimapc_ssl_verify = no"),
              "invalid source password"},
             {source("imap.example.com", "ann", std::string("a\0b", 3)), "invalid source password"},
             {source("imap.example.com", "ann\r", "x"), "invalid source user"},
             {source("-oProxyCommand=x", "ann", "x"), "invalid source host"},
             {source("imap example", "ann", "x"), "invalid source host"},
         }) {
        EXPECT_EQ(importSourceRefusal(c.req), c.refusal) << c.req.SourceHost;
    }
}

}  // namespace
}  // namespace tamrel::mail

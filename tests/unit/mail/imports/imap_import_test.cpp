/*
 * Checks the source of an IMAP import in two stages. The text of host, user and password is
 * screened first, where an empty refusal means accepted; then the host name is resolved and its
 * addresses are judged. Resolver and own-address list are passed in as functions, so no case
 * depends on DNS or on the machine's network.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/imports/imap_import.hpp"
#include "mail/imports/import_source_check.hpp"

namespace tamrel::mail {
namespace {

TEST(ImapImport, PasswordBecomesOneQuotedDovecotValue) {
    EXPECT_EQ(dovecotQuotedValue(R"(pa"ss\word)"), R"("pa\"ss\\word")");
    // Unquoted, `!include` would be a Dovecot directive that pulls in another file; within quotes
    // it is plain text.
    EXPECT_EQ(dovecotQuotedValue("!include /etc/shadow"), "\"!include /etc/shadow\"");
}

TEST(ImapImport, SourceValuesThatCouldAddSettingsAreRefused) {
    auto source = [](std::string host, std::string user, std::string password) {
        return imapMigrationRequest{.SourceHost = std::move(host),
                                    .SourceUser = std::move(user),
                                    .SourcePassword = std::move(password)};
    };
    // The quote and the backslash pass here because dovecotQuotedValue can escape them; a line
    // break or a NUL is refused instead.
    EXPECT_EQ(importSourceRefusal(source("imap.example.com", "ann", "p\"w\\")), "");
    EXPECT_EQ(importSourceRefusal(source("192.0.2.7", "ann", "x")), "");
    EXPECT_EQ(importSourceRefusal(source("2001:db8::1", "ann", "x")), "");
    struct Case {
        imapMigrationRequest req;
        std::string refusal;
    };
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

// A host the agent may not reach for the panel: any of its addresses internal is enough, since a
// program that looks the name up again may take another one. A host that passes stands for its
// first address, the one the copy program is given. Carrier NAT's shared space and the host's own
// addresses (in any spelling) count as internal.
TEST(ImapImport, SourceHostsWithAnInternalAddressAreRefused) {
    auto resolvingTo = [](std::vector<std::string> addresses) {
        // The list is captured by value: the parameter is gone once resolvingTo returns, while the
        // resolver is called later.
        return [addresses](const std::string&) -> Result<std::vector<std::string>> {
            return addresses;
        };
    };
    const std::string internal = "source host resolves to an internal/private address";
    struct Case {
        std::vector<std::string> addresses;
        std::string answer;  // the address, or the refusal
    };
    for (const Case& c : std::vector<Case>{
             {{"192.0.2.7", "2001:db8::1"}, "192.0.2.7"},
             {{"2001:db8::1"}, "2001:db8::1"},
             {{"192.0.2.7", "10.1.2.3"}, internal},
             {{"::ffff:127.0.0.1"}, internal},
             {{"0.0.0.0"}, internal},
             {{"169.254.169.254"}, internal},
             {{"fe80::1"}, internal},
             {{"100.64.0.1"}, internal},
             {{"100.127.255.254"}, internal},
             {{"::ffff:100.100.1.1"}, internal},
             {{"100.128.0.1"}, "100.128.0.1"},
             {{"100.63.255.255"}, "100.63.255.255"},
             {{"192.0.2.7", "203.0.113.9"}, internal},
             {{"::ffff:203.0.113.9"}, internal},
             {{"2001:db8:1:0:0::5"}, internal},
             {{}, "could not resolve source host"},
         }) {
        // back() on an empty list is undefined, hence the guard for the row without addresses.
        SCOPED_TRACE(c.addresses.empty() ? "none" : c.addresses.back());
        auto checked = checkedSourceAddress("imap.example.com", resolvingTo(c.addresses), [] {
            return std::vector<std::string>{"203.0.113.9", "2001:db8:1::5"};
        });
        EXPECT_EQ(checked ? *checked : checked.error().text(), c.answer);
    }
    // A failing resolver gives the same refusal as an empty answer; its own message is not passed
    // on.
    auto unknown = checkedSourceAddress("x.invalid",
                                        [](const std::string&) -> Result<std::vector<std::string>> {
                                            return fail("Name or service not known");
                                        });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "could not resolve source host");
}

}  // namespace
}  // namespace tamrel::mail

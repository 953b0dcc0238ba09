/*
 * Checks that a text counts as holding an SSH key only when a line that is neither blank nor a
 * comment names a key type, whether at its start, after blanks or behind an option such as from=.
 */
#include <gtest/gtest.h>

#include "startup/ssh/ssh_hardening.hpp"

namespace tamrel::startup {
namespace {

TEST(AuthorizedKeys, OnlyALineNamingAKeyTypeCounts) {
    struct Case {
        std::string_view text;
        bool hasKey;
    };
    const Case cases[] = {
        {"", false},
        {"# ssh-ed25519 AAAA old key\n\n   \n", false},
        {"   # ecdsa-sha2-nistp256 AAAA\n", false},
        {"ssh-ed25519 AAAAC3Nza admin@host\n", true},
        {"\n  ecdsa-sha2-nistp256 AAAA\n", true},
        {"from=\"10.0.0.1\" sk-ssh-ed25519@openssh.com AAAA", true},
        {"not a key at all\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(authorizedKeysHasKey(c.text), c.hasKey) << c.text;
}

}  // namespace
}  // namespace tamrel::startup

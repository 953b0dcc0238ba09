/*
 * Checks which pairs of jail name and address unbanTarget accepts, and that an accepted address
 * comes back in canonical form while a refused pair gives no value.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "hostadmin/fail2ban/fail2ban_status.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(UnbanTarget, TakesAJailNameAndOneAddressInItsCanonicalForm) {
    struct Case {
        std::string jail;
        std::string ip;
        std::optional<std::string> target;
    };
    // A jail name may have 1 to 64 characters, hence the pair at 64 and 65. The length 18 keeps
    // the NUL and the text behind it in the string; without it the literal would end at the NUL
    // and be a valid address.
    const Case cases[] = {
        {"sshd", "2001:db8::1", "2001:db8::1"},
        {"tamrel-wp_login", "192.0.2.10", "192.0.2.10"},
        {"sshd", "2001:DB8:0:0::1", "2001:db8::1"},
        {std::string(64, 'j'), "192.0.2.10", "192.0.2.10"},
        {std::string(65, 'j'), "192.0.2.10", std::nullopt},
        {"", "192.0.2.10", std::nullopt},
        {"ssh.d", "192.0.2.10", std::nullopt},
        {"sshd", "1.2.3.", std::nullopt},  // six characters
        {"sshd", "192.0.2.0/24", std::nullopt},
        {"sshd", std::string("192.0.2.10\0 --help", 18), std::nullopt},
        {"sshd", "-192.0.2.10", std::nullopt},
        // Only address characters, but no address.
        {"sshd", "abcdefab", std::nullopt},
        {"sshd", "192.0.2.300", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unbanTarget(c.jail, c.ip), c.target) << c.jail << " " << c.ip;
}

}  // namespace
}  // namespace tamrel::hostadmin

/*
 * Checks which host addresses count as usable and how facts about the host are drawn from raw
 * text. Address texts are first turned into binary form and handed to the filter, which yields the
 * text to show with its version, or nothing. The identity functions take their text and version
 * strings as arguments, so the cases share no state and need no order.
 */
#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/host_addresses.hpp"
#include "hostadmin/server_settings/host_identity.hpp"

namespace tamrel::hostadmin {
namespace {

net::RawAddress raw(const char* text) {
    net::RawAddress a;
    a.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    EXPECT_EQ(::inet_pton(a.family, text, a.bytes.data()), 1) << text;
    return a;
}

TEST(UsableAddress, LeavesOutLoopbackAndLinkLocalAndWritesMappedAddressesDotted) {
    struct Case {
        const char* address;
        const char* text;  // nullptr: not usable
        const char* version;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10", "ipv4"},
        {"10.0.0.1", "10.0.0.1", "ipv4"},
        {"127.0.0.1", nullptr, nullptr},
        {"169.254.3.4", nullptr, nullptr},
        {"224.0.0.251", nullptr, nullptr},
        {"224.0.1.1", "224.0.1.1", "ipv4"},
        {"::1", nullptr, nullptr},
        {"fe80::1", nullptr, nullptr},
        {"febf::1", nullptr, nullptr},
        {"fec0::1", "fec0::1", "ipv6"},
        {"ff02::1", nullptr, nullptr},
        {"fd00::5", "fd00::5", "ipv6"},
        {"2001:db8::1", "2001:db8::1", "ipv6"},
        {"::ffff:192.0.2.10", "192.0.2.10", "ipv4"},
        {"::ffff:127.0.0.1", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto usable = net::usableAddress(raw(c.address));
        if (c.text == nullptr) {
            EXPECT_FALSE(usable) << c.address;
            continue;
        }
        ASSERT_TRUE(usable) << c.address;
        EXPECT_EQ(usable->first, c.text);
        EXPECT_EQ(usable->second, c.version) << c.address;
    }
}

TEST(HostIdentity, ReadsThePrettyNameAndThePackagesThatWantAReboot) {
    // The first PRETTY_NAME line wins, and the NAME line before it must not match.
    EXPECT_EQ(osNameOf("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                       "PRETTY_NAME=\"second\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(osNameOf("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(osNameOf("NAME=Debian\n"), "");

    // Names are trimmed, blank lines skipped and the repeated libc6 kept once, at its first place.
    EXPECT_EQ(packageNamesOf("libc6\n  linux-image-amd64 \n\nlibc6\n"),
              (std::vector<std::string>{"libc6", "linux-image-amd64"}));
    EXPECT_TRUE(packageNamesOf("").empty());

    EXPECT_TRUE(kernelUpdatePending("6.1.0-17-amd64", "6.1.0-18-amd64"));
    EXPECT_FALSE(kernelUpdatePending("6.1.0-18-amd64", "6.1.0-18-amd64"));
    // An unknown version on either side means no pending update, although the two strings differ.
    EXPECT_FALSE(kernelUpdatePending("6.1.0-18-amd64", ""));
    EXPECT_FALSE(kernelUpdatePending("", "6.1.0-18-amd64"));
}

}  // namespace
}  // namespace tamrel::hostadmin

/*
 * Checks how the SSH port is read from configuration text: the last active line of a directive
 * gives its value, the drop-in goes before the main file, and 22 is the answer when neither sets a
 * port.
 */
#include "core/sshd/ssh_port.hpp"

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(ExtractSSHDirective, TakesTheLastActiveLineOfTheExactName) {
    struct Case {
        std::string_view config;
        std::string_view want;
    };
    // The value is the whole rest of the line with outer blanks and the carriage return trimmed,
    // so a trailing remark stays part of it. The name is case-sensitive and must be followed by a
    // blank, not "=".
    for (Case c : {
             Case{"Port 22\n#Port 2200\nPort 2222\n", "2222"},
             Case{"port 2222\n", ""},
             Case{"Port=2222\n", ""},
             Case{"  Port \t 2022  \r\n  # Port 1\n", "2022"},
             Case{"Port 2222 # moved\n", "2222 # moved"},
             Case{"PortX 1\nListenAddress 0.0.0.0\n", ""},
         }) {
        EXPECT_EQ(sshd::extractSSHDirective(c.config, "Port"), c.want) << c.config;
    }
}

TEST(SSHPortFrom, LetsTheDropInWinAndDefaultsTo22) {
    EXPECT_EQ(sshd::sshPortFrom("Port 22\n", "Port 2201\n"), "2201");
    EXPECT_EQ(sshd::sshPortFrom("Port 2022", ""), "2022") << "a main file without a final line end";
    EXPECT_EQ(sshd::sshPortFrom("", "Port 2201"), "2201");
    EXPECT_EQ(sshd::sshPortFrom("#Port 2200\n", ""), "22");
}

}  // namespace
}  // namespace tamrel

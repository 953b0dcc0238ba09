#include "core/apt/auto_installed.hpp"

#include <gtest/gtest.h>

namespace tamrel::apt {
namespace {

// Stanzas as APT writes them: a package marked 0, several architectures of one package, a last
// stanza without a trailing blank line, and a stanza that names no package.
TEST(AutoInstalled, OnlyPackagesMarkedOneAreAutomatic) {
    const std::set<std::string> automatic = autoInstalledIn(
        "Package: libfoo\nArchitecture: amd64\nAuto-Installed: 1\n\n"
        "Package: mariadb-server\nArchitecture: amd64\nAuto-Installed: 0\n\n"
        "Package: libbar\nArchitecture: i386\nAuto-Installed: 1\n\n"
        "Package: libbar\nArchitecture: amd64\nAuto-Installed: 1\n\n"
        "Architecture: amd64\nAuto-Installed: 1\n\n"
        "Package: last\nArchitecture: all\nAuto-Installed: 1");
    EXPECT_EQ(automatic, (std::set<std::string>{"last", "libbar", "libfoo"}));
    EXPECT_TRUE(autoInstalledIn("").empty());
}

}  // namespace
}  // namespace tamrel::apt

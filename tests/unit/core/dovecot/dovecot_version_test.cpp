/*
 * Checks how a Dovecot version is read from text, which versions take the 2.4 syntax, and how
 * detectVersion falls back from the dovecot program to dpkg-query and then to 2.4. The detection
 * test puts shell scripts with those names into a temporary directory and makes it the whole PATH,
 * so installed programs cannot answer. Its stages overwrite each other's scripts and build on what
 * the earlier ones left, so their order matters.
 */
#include "core/dovecot/dovecot_version.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::dovecot {
namespace {

TEST(DovecotVersion, ParsesTheFirstWordOfAVersionText) {
    struct Case {
        std::string_view text;
        std::optional<std::pair<int, int>> version;
    } cases[] = {
        {"2.3.21 (47349e2482)\n", std::pair{2, 3}},
        {"  2.4.1-4 (abc)", std::pair{2, 4}},
        {"3.0", std::pair{3, 0}},
        {"2.3+dfsg1", std::pair{2, 3}},
        {"2.10.1", std::pair{2, 10}},
        {"nodot 2.3", std::nullopt},
        {"0.9.1", std::nullopt},
        {"2.x", std::nullopt},
        {"", std::nullopt},
    };
    // The minor number is the run of digits after the first dot, read as a number: "2.3+dfsg1"
    // gives 3 and "2.10.1" gives 10. "nodot 2.3" fails because the search does not go past the
    // first word, and a major of 0 is refused.
    for (const Case& c : cases) {
        auto parsed = readVersion(c.text);
        ASSERT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(std::pair(parsed->major, parsed->minor), *c.version) << c.text;
        }
    }
}

TEST(DovecotVersion, From24OnTheNewSyntaxHolds) {
    EXPECT_FALSE(uses24Syntax({2, 3}));
    EXPECT_FALSE(uses24Syntax({1, 9}));
    EXPECT_TRUE(uses24Syntax({2, 4}));
    EXPECT_TRUE(uses24Syntax({3, 0}));
}

// Runs detectVersion with only `dir` on the search path.
Version detectWithPath(const std::string& dir) {
    // Copied into a string because the setenv that follows may invalidate the pointer getenv
    // returned.
    std::string saved = std::getenv("PATH");
    ::setenv("PATH", dir.c_str(), 1);
    Version found = detectVersion();
    ::setenv("PATH", saved.c_str(), 1);
    return found;
}

// The bodies must keep to what the shell has built in, such as echo and printf, as PATH holds
// nothing but the test directory while they run.
void script(const std::string& path, const std::string& body) {
    ASSERT_TRUE(fs::writeFileAtomic(path, "#!/bin/sh\n" + body + "\n", 0755));
}

TEST(DovecotVersion, FallsBackToThePackageVersionThenTo24) {
    test::TempDir dir;
    // The exit status of dovecot itself is not held against it: the text counts although the
    // script ends with 1.
    script(dir / "dovecot", "echo '2.3.19.1 (9b53102964)'; exit 1");
    Version own = detectWithPath(dir.path());
    EXPECT_EQ(std::pair(own.major, own.minor), std::pair(2, 3));

    // What it says on its error stream is not its version.
    script(dir / "dovecot", "echo 'Warning: 9.9 settings' >&2; echo '2.3.21 (47349e2482)'");
    Version warned = detectWithPath(dir.path());
    EXPECT_EQ(std::pair(warned.major, warned.minor), std::pair(2, 3));

    script(dir / "dovecot", "echo 'unknown'");
    script(dir / "dpkg-query", "[ \"$2\" = '-f=${Version}' ] && printf '1:2.4.1+dfsg1-2'");
    Version package = detectWithPath(dir.path());
    EXPECT_EQ(std::pair(package.major, package.minor), std::pair(2, 4));

    // For dpkg-query a failing exit status does discard the text, so 2.3 is not taken. The dovecot
    // script still says "unknown", which leaves the fixed 2.4.
    script(dir / "dpkg-query", "printf '1:2.3.19.1'; exit 1");
    Version none = detectWithPath(dir.path());
    EXPECT_EQ(std::pair(none.major, none.minor), std::pair(2, 4));
}

}  // namespace
}  // namespace tamrel::dovecot

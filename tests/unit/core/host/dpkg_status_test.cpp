/*
 * Checks how the installed state of a package is read from dpkg's own text files. The tests climb
 * from the parser to the host: stanza text merged into DpkgPackages, then a DpkgDatabase over a
 * temporary directory whose files change between calls, then isDpkgInstalled against dpkg-query.
 * The directory test keeps one database object throughout, so its steps build on each other and
 * their order matters. The last test needs a machine with dpkg and a well-filled package list.
 */
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/exec/checked_run.hpp"
#include "core/host/dpkg_database.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/host/dpkg_status.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::host {
namespace {

using test::TempDir;

// One text merged into an empty DpkgPackages and the verdict expected for "pkg". The text may also
// hold a stanza of another package, to show that its status does not rub off.
struct StatusCase {
    const char* name;
    const char* stanza;  // of the package "pkg"
    bool installed;
};

// The rule behind the table: Status must have exactly three words, of which the second is "ok" and
// the third "installed". The first word, what the administrator wants, does not matter, so
// "deinstall ok installed" counts while "install reinstreq installed" does not.
TEST(DpkgPackages, OnlyAnInstalledStateWithoutErrorCounts) {
    const StatusCase cases[] = {
        {"installed", "Package: pkg\nStatus: install ok installed\nVersion: 1.0-1\n", true},
        {"held", "Package: pkg\nStatus: hold ok installed\n", true},
        {"selected for removal, still there", "Package: pkg\nStatus: deinstall ok installed\n",
         true},
        {"selected for purge, still there", "Package: pkg\nStatus: purge ok installed\n", true},
        {"removed, configuration kept", "Package: pkg\nStatus: deinstall ok config-files\n", false},
        {"purged", "Package: pkg\nStatus: purge ok not-installed\n", false},
        {"half installed", "Package: pkg\nStatus: install ok half-installed\n", false},
        {"failed unpack", "Package: pkg\nStatus: install reinstreq half-installed\n", false},
        {"needs reinstalling", "Package: pkg\nStatus: install reinstreq installed\n", false},
        {"unpacked", "Package: pkg\nStatus: install ok unpacked\n", false},
        {"half configured", "Package: pkg\nStatus: install ok half-configured\n", false},
        {"triggers pending", "Package: pkg\nStatus: install ok triggers-pending\n", false},
        {"triggers awaited", "Package: pkg\nStatus: install ok triggers-awaited\n", false},
        {"no status field", "Package: pkg\nVersion: 1.0-1\n", false},
        {"status of two words", "Package: pkg\nStatus: ok installed\n", false},
        {"status of four words", "Package: pkg\nStatus: install ok installed now\n", false},
        {"field names in any case", "package: pkg\nSTATUS: install ok installed\n", true},
        {"blanks and tabs around words", "Package:pkg\nStatus:\t install  ok\tinstalled \n", true},
        {"status quoted in a continuation line",
         "Package: pkg\nStatus: deinstall ok config-files\nDescription: a tool\n"
         " Status: install ok installed\n\tStatus: install ok installed\n",
         false},
        {"stanza after a stanza of another package",
         "Package: other\nStatus: install ok installed\n\nPackage: pkg\n"
         "Status: deinstall ok config-files\n",
         false},
        {"no line feed at the end", "Package: pkg\nStatus: install ok installed", true},
    };
    for (const StatusCase& c : cases) {
        // New for each case, so a verdict can come only from this case's text and not from a "pkg"
        // merged before.
        DpkgPackages packages;
        packages.merge(c.stanza);
        EXPECT_EQ(packages.installed("pkg"), c.installed) << c.name;
    }
}

TEST(DpkgPackages, NamesMatchWholeAndArchitecturesApart) {
    DpkgPackages packages;
    // The first description holds an indented "Package: libbar", which belongs to the description
    // and starts no package. Two blank lines follow it, so an empty gap between stanzas must do no
    // harm.
    packages.merge(
        "Package: libfoo1\nStatus: install ok installed\nArchitecture: i386\nVersion: 2.0-1\n"
        "Description: foo\n Package: libbar\n\n\n"
        "Package: libfoo1\nStatus: deinstall ok config-files\nArchitecture: amd64\n"
        "Version: 1.0-1\n\n"
        "Package: libfoo1-dev\nStatus: install ok installed\nArchitecture: amd64\n"
        "Version: 2.0-1\n");
    // Without an architecture one installed copy is enough: i386 is installed, although the amd64
    // stanza that follows it says config-files.
    EXPECT_TRUE(packages.installed("libfoo1"));
    EXPECT_TRUE(packages.installed("LibFoo1"));
    EXPECT_TRUE(packages.installed("libfoo1:i386"));
    EXPECT_FALSE(packages.installed("libfoo1:amd64"));
    // A prefix of both libfoo1 and libfoo1-dev, which must not match either.
    EXPECT_FALSE(packages.installed("libfoo"));
    EXPECT_FALSE(packages.installed("libbar")) << "named in a description only";
    EXPECT_FALSE(packages.installed(""));
    // An architecture with no name before it matches nothing, even though amd64 packages are
    // present.
    EXPECT_FALSE(packages.installed(":amd64"));
}

TEST(DpkgDatabase, AppliesPendingUpdatesAndRereadsWhatChanged) {
    TempDir admin;
    DpkgDatabase database(admin.path());
    // packages() gives a usable, empty result here, so callers can ask it without a check for a
    // missing file.
    EXPECT_FALSE(database.packages()->installed("pkg")) << "no status file";

    admin.write("status",
                "Package: pkg\nStatus: install ok installed\nVersion: 1\n\n"
                "Package: old\nStatus: install ok installed\nVersion: 1\n");
    std::filesystem::create_directories(admin / "updates");
    // Kept to compare with the next call: equality stands for the earlier result being handed out
    // again.
    auto first = database.packages();
    EXPECT_TRUE(first->installed("pkg"));
    EXPECT_EQ(database.packages(), first) << "unchanged files are not read again";

    // dpkg's journal: applied in number order over the status file; a file it is still writing
    // (any other name) is not.
    admin.write("updates/0002", "Package: pkg\nStatus: install ok installed\nVersion: 3\n");
    // Written after 0002, so the order of creation differs from the order of the numbers. In
    // number order pkg goes from 1 to half-installed 2 to installed 3; the other way round it
    // would end half-installed and the check below would fail.
    admin.write("updates/0001",
                "Package: pkg\nStatus: install ok half-installed\nVersion: 2\n\n"
                "Package: old\nStatus: deinstall ok config-files\nVersion: 1\n");
    admin.write("updates/tmp.i", "Package: new\nStatus: install ok installed\n");
    auto updated = database.packages();
    EXPECT_TRUE(updated->installed("pkg")) << "the last update counts";
    EXPECT_FALSE(updated->installed("old"));
    EXPECT_FALSE(updated->installed("new"));

    // The journal merged into a status file written aside and renamed over the old one.
    std::filesystem::remove_all(admin / "updates");
    // With the journal gone, pkg's state comes from the status file alone. A result kept from
    // before would still call it installed, so the check after the rename shows that the new file
    // was noticed.
    std::filesystem::create_directories(admin / "updates");
    admin.write("status-new", "Package: pkg\nStatus: deinstall ok config-files\nVersion: 3\n");
    std::filesystem::rename(admin / "status-new", admin / "status");
    EXPECT_FALSE(database.packages()->installed("pkg"));

    // The old file has to go first, because create_symlink fails on an existing path. The link's
    // target lists "old" as installed, so following it would turn the answer to true.
    std::filesystem::remove(admin / "status");
    admin.write("elsewhere", "Package: old\nStatus: install ok installed\n");
    std::filesystem::create_symlink(admin / "elsewhere", admin / "status");
    EXPECT_FALSE(database.packages()->installed("old")) << "a link is not followed";
}

// The host's own database read from its files agrees with dpkg-query on every package it lists.
TEST(DpkgDatabase, AgreesWithDpkgQueryOnThisHost) {
    // The tab parts the name from the status. dpkg-query adds the architecture to a name where it
    // is needed, as in "libfoo1:amd64", so such names are looked up too. Up to 64 MiB of output
    // are kept.
    exec::CheckedRun listed = exec::runChecked(
        {"dpkg-query", "-W", "-f=${binary:Package}\t${Status}\n"}, {.captureLimit = 64 << 20});
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    std::istringstream lines{std::string(listed.output())};
    int compared = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // The same rule as in the table above, put as a suffix: "hold ok installed" fits,
        // "deinstall ok config-files" does not.
        EXPECT_EQ(isDpkgInstalled(line.substr(0, tab)), line.ends_with(" ok installed")) << line;
        ++compared;
    }
    // Guards against a listing so short that the loop would pass having compared next to nothing.
    EXPECT_GT(compared, 100);
    EXPECT_FALSE(isDpkgInstalled("tamrel-no-such-package"));
}

}  // namespace
}  // namespace tamrel::host

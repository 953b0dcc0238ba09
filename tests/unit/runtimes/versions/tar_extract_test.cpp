// The unpacking of runtime archives: what lies outside the top directory or climbs out of the
// destination is never written, and no member is written through a link the archive made.
#include "runtimes/versions/tar_extract.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using test::fileText;
using test::hostState;
using test::tarDir;
using test::tarFile;
using test::tarHardLink;
using test::tarLink;
using test::TempDir;
using ::testing::HasSubstr;

// The trailing slash belongs to the prefix; member names below are built by appending to it.
constexpr const char* top = "node-v20.1.0-linux-x64/";

// Archives are written next to the destination, not into it, so whatever appears in dest was put
// there by the unpacking.
class TarExtract : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(dest); }

    Result<void> unpack(const std::vector<test::TarMember>& members) {
        return extractTarGzStrip(tmp.write("a.tar.gz", test::tarGz(members)), dest, top);
    }

    // tmp must stay declared before dest, whose initializer uses it.
    TempDir tmp;
    std::string dest = tmp / "dest";
};

TEST_F(TarExtract, StripsTheTopDirectoryAndKeepsModes) {
    // The link comes before the file it points to, so a link whose target does not exist yet must
    // be accepted.
    ASSERT_TRUE(unpack({tarDir(top), tarFile(std::string(top) + "bin/node", "#!", 0755),
                        tarLink(std::string(top) + "bin/npm", "../lib/npm-cli.js"),
                        tarFile(std::string(top) + "lib/npm-cli.js", "js")}));
    EXPECT_EQ(fileText(dest + "/bin/node"), "#!");
    EXPECT_EQ(test::modeOf(dest + "/bin/node") & 0111, 0111u);
    // The target is kept as written in the archive, not resolved; from bin it leads to
    // lib/npm-cli.js inside the destination.
    EXPECT_EQ(std::filesystem::read_symlink(dest + "/bin/npm"), "../lib/npm-cli.js");
    EXPECT_EQ(fileText(dest + "/bin/npm"), "js");
}

// Unwanted members are skipped without failing the archive. The good one stands last to show that
// unpacking goes on after them.
TEST_F(TarExtract, NothingOutsideTheDestination) {
    std::string outside = tmp / "outside";
    // Once the top directory is stripped, a/../../outside goes into a, back to dest, and then out
    // to tmp/outside, the path checked below. The link named self is dropped too, although it only
    // points at the destination.
    ASSERT_TRUE(
        unpack({tarFile("elsewhere/x", "no"), tarFile(std::string(top) + "../outside", "no"),
                tarFile(std::string(top) + "a/../../outside", "no"),
                tarLink(std::string(top) + "etc", "/etc"),
                tarLink(std::string(top) + "up", "../.."), tarLink(std::string(top) + "self", "."),
                tarHardLink(std::string(top) + "passwd", "/etc/passwd"),
                tarFile(std::string(top) + "kept", "yes")}));
    EXPECT_FALSE(std::filesystem::exists(outside));
    // Counting the entries also catches leftover links and empty directories that a check of
    // single paths would miss.
    EXPECT_EQ(hostState({dest}).size(), 2u) << "only the destination and kept";
    EXPECT_EQ(fileText(dest + "/kept"), "yes");
}

// Read as text, d/l/../../x is just x inside dest, so a check of the names alone would accept the
// link. On disk d/l is e, and from there ../../x is tmp/x, outside. That is why a path through a
// link ends the whole unpacking with an error.
TEST_F(TarExtract, LinkChainFailsWithoutWritingThroughIt) {
    // d/l points to e inside; d/l/c would then be made inside e and point two levels above it.
    auto done = unpack({tarDir(std::string(top) + "d"), tarDir(std::string(top) + "e"),
                        tarLink(std::string(top) + "d/l", "../e"),
                        tarLink(std::string(top) + "d/l/c", "../../x"),
                        tarFile(std::string(top) + "d/l/c/pwned", "no")});
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text(), HasSubstr("d/l/c: path passes a symbolic link"));
    // symlink_status looks at the link itself; a plain exists would follow it and call a dangling
    // link absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest + "/e/c")));
    EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
}

// f points to e/g, which does not exist. Opening f for writing would follow the link and create
// e/g, so the absence of that file shows nothing was written through it.
TEST_F(TarExtract, RegularMemberOverAnArchiveLinkFails) {
    auto done = unpack({tarDir(std::string(top) + "e"), tarLink(std::string(top) + "f", "e/g"),
                        tarFile(std::string(top) + "f", "through")});
    ASSERT_FALSE(done);
    EXPECT_FALSE(std::filesystem::exists(dest + "/e/g"));
}

TEST_F(TarExtract, NotGzip) {
    auto done = extractTarGzStrip(tmp.write("plain.tar", "plain text"), dest, top);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text(), HasSubstr("gzip: "));
}

}  // namespace
}  // namespace tamrel::runtimes

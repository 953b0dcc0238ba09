// ZIP archives unpacked into a directory held by a handle: the top folder stripped, names that
// climb out refused, links at the destination's names replaced rather than followed, and the
// entry and total bounds counted as the bytes are written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "sitetools/transfer/zip_archive_reader.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

namespace stdfs = std::filesystem;
using test::tarDir;
using test::tarFile;
using test::tarLink;
using test::TempDir;
using test::zipArchive;

class ZipExtractTest : public ::testing::Test {
  protected:
    void SetUp() override { stdfs::create_directories(dir / "site"); }
    // The archive lies beside `site`, not in it, so an entry that climbs one level out of the
    // destination would land in `dir`, where a test can look for it. Repeated calls in one test
    // unpack over what the earlier ones left.
    Result<std::size_t> extract(const std::string& zip, ZipExtractLimits limits = {}) {
        const std::string path = dir.write("upload.zip", zip);
        fs::UniqueFd archive(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        fs::UniqueFd site(::open((dir / "site").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return extractZIP(archive.get(), site.get(), dir / "site", limits);
    }
    // A file that cannot be read gives "?", which no test uses as content, so a missing file is
    // not mistaken for an empty one.
    std::string text(const std::string& name) { return fs::readFile(dir / name).value_or("?"); }

    TempDir dir;
};

TEST(ZipPrefix, OneTopFolderOnlyWhenEveryEntryIsInIt) {
    EXPECT_EQ(detectZIPPrefix({"site/", "site/wp-config.php", "site/wp-admin/a.php"}), "site/");
    EXPECT_EQ(detectZIPPrefix({"wp-config.php", "wp-admin/a.php"}), "");
    EXPECT_EQ(detectZIPPrefix({"site/a", "other/b"}), "");
    // The bare name `site` has no slash, so it counts as a top-level file beside the folder and
    // there is no common prefix.
    EXPECT_EQ(detectZIPPrefix({"site/a", "site"}), "");
    EXPECT_EQ(detectZIPPrefix({}), "");
}

TEST_F(ZipExtractTest, StripsTheTopFolderAndKeepsOddNamesInside) {
    auto files = extract(
        zipArchive({tarDir("wordpress/"), tarFile("wordpress/index.php", "i"),
                    tarFile("wordpress/wp-admin/a.php", "a"), tarFile("wordpress//x.php", "x"),
                    tarFile("wordpress/a/../b.php", "b")}));
    ASSERT_TRUE(files) << files.error().text();
    // Four files, as the directory entry is not counted. Once `wordpress/` is stripped,
    // `wordpress//x.php` leaves `/x.php`, which is taken relative to the destination, and
    // `a/../b.php` cleans to `b.php`.
    EXPECT_EQ(*files, 4u);
    EXPECT_EQ(text("site/index.php"), "i");
    EXPECT_EQ(text("site/wp-admin/a.php"), "a");
    EXPECT_EQ(text("site/x.php"), "x");
    EXPECT_EQ(text("site/b.php"), "b");
    EXPECT_FALSE(stdfs::exists(dir / "site/wordpress"));

    // Beside a top-level file, the folder is kept.
    ASSERT_TRUE(extract(zipArchive({tarFile("wp-config.php", "c"), tarFile("blog/p.php", "p")})));
    EXPECT_EQ(text("site/blog/p.php"), "p");
    ASSERT_TRUE(extract(zipArchive({tarFile("/abs.php", "abs")})));
    EXPECT_EQ(text("site/abs.php"), "abs");
}

TEST_F(ZipExtractTest, RefusesNamesThatClimbOut) {
    // `a/../../evil.php` ends one level above `site`, as `../evil.php` does, so both would appear
    // as evil.php in `dir`. `..data/x` would stay inside but is refused for its two leading dots.
    for (const char* name : {"../evil.php", "..data/x", "a/../../evil.php"}) {
        auto r = extract(zipArchive({tarFile("ok.php", "ok"), tarFile(name, "evil")}));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), std::string("zip entry escapes destination: ") + name);
    }
    EXPECT_FALSE(stdfs::exists(dir / "evil.php"));
}

// Links the customer placed are replaced or refused; what they point at stays as it was, and
// a link entry of the archive never becomes a link.
TEST_F(ZipExtractTest, NeverWritesThroughALink) {
    const std::string outside = dir.write("outside/passwd", "root");
    stdfs::create_symlink(outside, dir / "site/index.php");
    // A hard link shares its file with outside/passwd, and opening it without following symlinks
    // does not help. Writing into site/hard.php in place would change the outside file, so the
    // entry has to become a new file under that name.
    stdfs::create_hard_link(outside, dir / "site/hard.php");
    stdfs::create_directory_symlink(dir / "outside", dir / "site/wp-content");

    ASSERT_TRUE(extract(zipArchive(
        {tarFile("index.php", "new"), tarFile("hard.php", "new"), tarLink("link.php", outside)})));
    EXPECT_EQ(text("outside/passwd"), "root");
    EXPECT_EQ(text("site/index.php"), "new");
    EXPECT_FALSE(stdfs::is_symlink(dir / "site/index.php"));
    EXPECT_FALSE(stdfs::is_symlink(dir / "site/link.php"));

    auto through =
        extract(zipArchive({tarFile("a.php", "a"), tarFile("wp-content/plugins/x.php", "x")}));
    ASSERT_FALSE(through);
    // Just the start is compared, because the system's reason for the failure follows the colon.
    EXPECT_TRUE(through.error().text().starts_with("mkdir parent " + (dir / "site") +
                                                   "/wp-content/plugins/x.php: "))
        << through.error().text();
    EXPECT_FALSE(stdfs::exists(dir / "outside/plugins"));
}

TEST_F(ZipExtractTest, StopsAnEntryOrATotalBeyondItsBound) {
    std::string zip = zipArchive(
        {tarFile("a.php", std::string(600, 'a')), tarFile("b.php", std::string(600, 'b'))});
    // Each file holds 600 bytes. With 500 per entry a.php already fails and its partial file must
    // be gone; with 1000 in total a.php fits, b.php would bring the sum to 1200, and a.php stays
    // because what was already unpacked is not rolled back.
    auto entry = extract(zip, {.maxEntryBytes = 500});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().text(),
              "extract " + (dir / "site/a.php") + ": entry holds more than 500 bytes");
    EXPECT_FALSE(stdfs::exists(dir / "site/a.php"));

    auto total = extract(zip, {.maxTotalBytes = 1000});
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().text(),
              "extract " + (dir / "site/b.php") + ": archive unpacks to more than 1000 bytes");
    EXPECT_EQ(text("site/a.php"), std::string(600, 'a'));

    // A name the file system cannot hold is named once in the writer's own words.
    const std::string longName(250, 'n');
    // 250 bytes is below the 255 that common Linux file systems allow for a name, yet the creation
    // is expected to fail; the message still gives the final name.
    auto uncreatable = extract(zipArchive({tarFile(longName, "x")}));
    ASSERT_FALSE(uncreatable);
    EXPECT_EQ(uncreatable.error().text(),
              "create " + (dir / "site") + "/" + longName + ": File name too long");

    auto broken = extract("PK not a zip");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("open zip: ")) << broken.error().text();
}

}  // namespace
}  // namespace tamrel::sitetools

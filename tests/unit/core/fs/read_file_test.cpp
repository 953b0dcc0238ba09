/*
 * Checks two ways to read a file whole. readFile takes a single path and is tried with binary
 * content and a missing file. readCustomerFile takes a home and a path, and gives the content only
 * for a regular file below that home and within a size bound; other things come back as errors
 * whose code tells a missing file from a refused one.
 */
#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

TEST(ReadFile, ReadsBinaryContentAndReportsAMissingFile) {
    tamrel::test::TempDir dir;
    // The zero bytes show that the content is not treated as a C string, and the "end" after them
    // that the read goes on to the last byte.
    std::string content(200000, '\0');
    content += "end";
    EXPECT_EQ(readFile(dir.write("blob", content)), content);

    auto missing = readFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "open " + (dir / "missing") + ": No such file or directory");
    EXPECT_TRUE(errorIs(missing.error(), ErrorCode::notFound));
}

TEST(ReadCustomerFile, ReadsARegularFileWithinItsBound) {
    tamrel::test::TempDir home;
    const std::string path = home.write("public_html/.htaccess", "RewriteEngine On\n");
    EXPECT_EQ(readCustomerFile(home.path(), path), "RewriteEngine On\n");
    // The text is exactly 17 bytes long, so the bound itself is still allowed.
    EXPECT_EQ(readCustomerFile(home.path(), path, 17), "RewriteEngine On\n");

    auto missing = readCustomerFile(home.path(), home / "public_html/package.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(errorIs(missing.error(), ErrorCode::notFound));
}

// What a customer can put where the agent expects its file: each is refused as invalid input,
// without reading (a sparse file of its full size would exhaust the daemon, a FIFO would block
// it, a link would show it a file of root's).
TEST(ReadCustomerFile, RefusesWhatIsNotTheCustomersOwnSmallRegularFile) {
    tamrel::test::TempDir home;
    // The secret shares the temporary directory but lies beside home / "site", which is the home
    // given to the calls below.
    const std::string secret = home.write("outside/secret", "root only\n");
    std::filesystem::create_directories(home / "site/public_html");

    const std::string sparse = home / "site/public_html/.htaccess";
    {
        int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 36), 0);  // 64 GiB of holes
        ::close(fd);
    }
    const std::string fifo = home / "site/public_html/package.json";
    // Nothing opens the other end of this FIFO, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = home / "site/public_html/.htpasswd";
    std::filesystem::create_symlink(secret, link);
    std::filesystem::create_directory_symlink(home / "outside", home / "site/public_html/dir");

    struct Case {
        std::string path;
        // Left empty where only the error code is checked and not the wording.
        std::string error;
    };
    const Case cases[] = {
        {sparse, "read " + sparse + ": larger than 1048576 bytes"},
        {fifo, "read " + fifo + ": not a regular file"},
        {link, ""},
        {home / "site/public_html/dir/secret", ""},
        {home / "site/public_html", "read " + (home / "site/public_html") + ": not a regular file"},
    };
    // The error code is the same for each case; the text, where given, tells the size check from
    // the file type check.
    for (const Case& c : cases) {
        auto read = readCustomerFile(home / "site", c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_TRUE(errorIs(read.error(), ErrorCode::invalidInput)) << read.error().text();
        if (!c.error.empty()) {
            EXPECT_EQ(read.error().text(), c.error);
        }
    }
    // No link is involved here: the path names a real regular file and is refused because it lies
    // outside the home.
    auto outside = readCustomerFile(home / "site", secret);
    ASSERT_FALSE(outside);
    EXPECT_TRUE(errorIs(outside.error(), ErrorCode::invalidInput));
}

}  // namespace
}  // namespace tamrel::fs

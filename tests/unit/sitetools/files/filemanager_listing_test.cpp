/*
 * Checks what a directory listing says about its entries and which mode a permission repair picks
 * for a path. The small helpers for permission text and text detection are tested on plain values
 * first; the listing test then shows them at work on a real directory, read through an open
 * descriptor. The repair test needs no files, since repairedMode decides from a stat record and
 * the path below the home.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "sitetools/files/file_listing.hpp"
#include "sitetools/files/permission_repair.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

using test::TempDir;

TEST(FileManagerListing, PermissionTextAlwaysStartsWithADash) {
    // Each octal digit becomes three letters: in 0640, 6 gives rw-, 4 gives r-- and 0 gives ---.
    // The leading dash is fixed and says nothing about the kind of entry, so a directory shows it
    // too.
    EXPECT_EQ(permissionsText(0755), "-rwxr-xr-x");
    EXPECT_EQ(permissionsText(0640), "-rw-r-----");
    EXPECT_EQ(permissionsText(0), "----------");
    EXPECT_EQ(permissionsText(0777), "-rwxrwxrwx");
}

TEST(FileManagerListing, TextIsValidUtf8WithoutZeroBytes) {
    EXPECT_TRUE(looksLikeText(""));
    EXPECT_TRUE(looksLikeText("<?php echo 'grüße';\n"));
    // The length is passed because a string built from the bare literal would end at the zero byte
    // and hold just "a", which is text.
    EXPECT_FALSE(looksLikeText(std::string("a\0b", 3)));
    EXPECT_FALSE(looksLikeText("\xff\xfe"));
    EXPECT_FALSE(looksLikeText("ab\xc3"));        // cut inside a character
    EXPECT_FALSE(looksLikeText("\xc0\xaf"));      // overlong slash
    EXPECT_FALSE(looksLikeText("\xed\xa0\x80"));  // UTF-16 surrogate
    EXPECT_TRUE(looksLikeText("\xf0\x9f\x98\x80"));
}

// Directories first, each group by name in byte order; every entry described as itself; only
// small regular files are sniffed, and the FIFO is never opened (the listing would block).
TEST(FileManagerListing, ListsEntriesAsThemselves) {
    TempDir dir;
    std::filesystem::create_directories(dir / "b-dir");
    std::filesystem::create_directories(dir / "A-dir");
    ::chmod((dir / "b-dir").c_str(), 0755);
    dir.write("empty.txt", "");
    // Both files hold nothing but the letter a, so size alone separates them: at 1048576 bytes
    // big.txt is reported as no text, one byte less is still sniffed.
    dir.write("big.txt", std::string(1 << 20, 'a'));
    dir.write("just-below.txt", std::string((1 << 20) - 1, 'a'));
    dir.write("image.png", std::string("\x89PNG\0\0", 6));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    std::filesystem::create_symlink("/etc/passwd", dir / "link");

    fs::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    auto listing = listDirectory(fd.get(), "public_html", dir.path());
    ASSERT_TRUE(listing) << listing.error().text();
    std::string order;
    for (const auto& e : *listing) order += e["name"].get<std::string>() + " ";
    EXPECT_EQ(order, "A-dir b-dir big.txt empty.txt image.png just-below.txt link pipe ");

    // A name that is not listed gives a null Json, whose fields compare unequal to the expected
    // values, so a missing entry shows up as failed checks.
    auto entry = [&](const std::string& name) {
        for (const auto& e : *listing) {
            if (e["name"] == name) return e;
        }
        return Json();
    };
    Json bdir = entry("b-dir");
    EXPECT_EQ(bdir["type"], "dir");
    EXPECT_EQ(bdir["path"], "public_html/b-dir");
    EXPECT_EQ(bdir["permissions"], "-rwxr-xr-x");
    // The mode is a decimal number in the JSON: 0755 is 7 * 64 + 5 * 8 + 5 = 493.
    EXPECT_EQ(bdir["mode"], 493);
    EXPECT_EQ(entry("empty.txt")["is_text"], true);
    EXPECT_EQ(entry("big.txt")["is_text"], false);
    EXPECT_EQ(entry("just-below.txt")["is_text"], true);
    EXPECT_EQ(entry("image.png")["is_text"], false);
    EXPECT_EQ(entry("pipe")["type"], "file");
    EXPECT_EQ(entry("pipe")["is_text"], false);
    EXPECT_EQ(entry("link")["type"], "symlink");
    // The size of a symlink is the length of its target text, and "/etc/passwd" has 11 characters;
    // following the link would give the size of the file instead.
    EXPECT_EQ(entry("link")["size"], 11);
    EXPECT_EQ(entry("link")["is_text"], false);

    fs::UniqueFd emptyFd(::open((dir / "A-dir").c_str(), O_RDONLY | O_DIRECTORY));
    auto empty = listDirectory(emptyFd.get(), "", dir / "A-dir");
    ASSERT_TRUE(empty);
    // An empty directory must give an empty array; a Json that was never filled would print as
    // null.
    EXPECT_EQ(empty->dump(), "[]");
}

TEST(FileManagerListing, RepairModesByKindOfEntry) {
    struct stat dir {};
    dir.st_mode = S_IFDIR | 0700;
    struct stat file {};
    file.st_mode = S_IFREG | 0777;
    // Position decides as well as name: logs gets 0750 directly below the home but the usual 0755
    // inside public_html, while wp-config.php gets 0640 at either depth. The bits already set,
    // 0700 and 0777 here, do not show up in the results.
    EXPECT_EQ(repairedMode(dir, ""), 0710);
    EXPECT_EQ(repairedMode(dir, "logs"), 0750);
    EXPECT_EQ(repairedMode(dir, "public_html/logs"), 0755);
    EXPECT_EQ(repairedMode(dir, "logs/old"), 0755);
    EXPECT_EQ(repairedMode(file, "public_html/wp-config.php"), 0640);
    EXPECT_EQ(repairedMode(file, "wp-config.php"), 0640);
    EXPECT_EQ(repairedMode(file, "public_html/index.php"), 0644);
}

}  // namespace
}  // namespace tamrel::sitetools

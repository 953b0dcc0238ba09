// The opt-in update snippets: written whole with mode 0644 when switched on, removed when off
// (also when already gone), and the write's error when the directory is missing.
#include "roles/updates/opt_in_snippets.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "roles/updates/auto_update_snippets.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::roles {
namespace {

TEST(OptInSnippets, OnWritesWholeSnippetOffRemovesIt) {
    test::TempDir dir;
    const std::string path = dir / "56tamrel-php-autopatch";
    dir.write("56tamrel-php-autopatch", "stale text that is longer than anything written\n");
    ::chmod(path.c_str(), 0600);

    ASSERT_TRUE(switchPHPAutoPatch(true, "php.example.test", path));
    EXPECT_EQ(fs::readFile(path).value_or(""), phpAutoPatchSnippet("php.example.test"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_TRUE(switchPHPAutoPatch(false, "php.example.test", path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(switchPHPAutoPatch(false, "php.example.test", path));  // already gone
}

TEST(OptInSnippets, PanelSnippetAndMissingDirectory) {
    test::TempDir dir;
    ASSERT_TRUE(switchPanelAutoUpdates(true, dir / "51tamrel-auto-updates"));
    EXPECT_EQ(fs::readFile(dir / "51tamrel-auto-updates").value_or(""),
              autoUpdatesSnippet("trixie"));

    auto refused = switchPanelAutoUpdates(true, dir / "missing/51tamrel-auto-updates");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(dir / "missing"), std::string::npos)
        << refused.error().text();
}

}  // namespace
}  // namespace tamrel::roles

// A file of a scratch customer's home read for the editor: its content, and each refusal with
// its status and text.
#include "sitetools/files/editor_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace editor_file_test {

namespace stdfs = std::filesystem;

// The home sits one level below the temporary root, so secret lies outside it while link, hard and
// up each give a way to it from inside. root has to be declared before home, whose initialiser
// reads it.
struct EditorHome {
    test::TempDir root;
    std::string home = root / "shop";

    EditorHome() {
        stdfs::create_directories(home + "/dir");
        root.write("shop/page.html", "<p>hello</p>\n");
        root.write("secret", "root only");
        stdfs::create_symlink(root / "secret", home + "/link");
        // A hard link has no target path to inspect: hard and secret are one inode, and the path
        // itself stays inside the home. page.html has the same owner and is read, so the owner
        // alone cannot be what gets hard refused.
        stdfs::create_hard_link(root / "secret", home + "/hard");
        stdfs::create_directory_symlink(root.path(), home + "/up");
        // Opening a FIFO for reading without O_NONBLOCK waits for a writer, and none comes here,
        // so such an open would hang the test instead of failing it.
        EXPECT_EQ(::mkfifo((home + "/fifo").c_str(), 0644), 0);
        const std::string big = root.write("shop/big.log", "");
        // The limit is inclusive: 2 << 20 is 2097152 bytes, so big.log at 2097153 is refused and
        // limit.log at exactly 2097152 is read.
        stdfs::resize_file(big, (2 << 20) + 1);
        root.write("shop/limit.log", std::string(2 << 20, 'x'));
    }

    CustomerPath at(const std::string& relative) const {
        return CustomerPath{.account = {.name = "shop", .uid = 4242, .gid = 4343},
                            .home = home,
                            .absolute = home + "/" + relative,
                            .relative = relative};
    }
};

TEST(EditorFile, ReadsARegularFileUpToTheLimit) {
    EditorHome home;
    auto page = readFileForEditor(home.at("page.html"));
    ASSERT_TRUE(page) << page.error().error;
    EXPECT_EQ(toJson(*page), (Json{{"content", "<p>hello</p>\n"}}));
    auto limit = readFileForEditor(home.at("limit.log"));
    ASSERT_TRUE(limit) << limit.error().error;
    EXPECT_EQ(limit->content.size(), std::size_t{2} << 20);
}

TEST(EditorFile, RefusesWhatTheEditorMustNotOpen) {
    EditorHome home;
    struct Case {
        std::string relative;
        int status;
        std::string error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing.html", 404, "file not found", "Not Found"},
        {"link", 403, "path outside customer directory", "Forbidden"},
        {"up/secret", 403, "path outside customer directory", "Forbidden"},
        {"hard", 403, "path outside customer directory", "Forbidden"},
        {"dir", 400, "path is a directory", "Bad Request"},
        {"fifo", 400, "path is not a regular file", "Bad Request"},
        {"big.log", 413, "file too large for editor (max 2 MiB)", "Too Large"},
    };
    for (const Case& c : cases) {
        auto refused = readFileForEditor(home.at(c.relative));
        // Ends the test at the first case wrongly accepted, because the checks below read error(),
        // which a success does not hold.
        ASSERT_FALSE(refused) << c.relative;
        EXPECT_EQ(refused.error().status, c.status) << c.relative;
        EXPECT_EQ(refused.error().error, c.error) << c.relative;
        EXPECT_EQ(refused.error().message, c.message) << c.relative;
    }
}

}  // namespace editor_file_test
}  // namespace tamrel::sitetools

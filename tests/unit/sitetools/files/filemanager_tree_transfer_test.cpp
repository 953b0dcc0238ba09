// Copies and moves of trees in a scratch home under the recording runner: the command run as the
// customer, the rename that needs none, and the ends refused before anything runs.
#include "sitetools/files/tree_transfer.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

// The tail of a command run as the customer: the program and its arguments.
Args programOf(const Args& argv, size_t size) {
    return argv.size() < size ? argv : Args(argv.end() - static_cast<long>(size), argv.end());
}

class TreeTransferTest : public ::testing::Test {
  protected:
    TreeTransferTest() {
        root.write("shop/public_html/index.html", "hi");
        stdfs::create_directories(home + "/backup");
        stdfs::create_symlink(root.path(), home + "/up");
    }
    CustomerPath at(const std::string& relative) const {
        return {.account = {.name = "nobody", .uid = 65534, .gid = 65534},
                .home = home,
                .absolute = relative.empty() ? home : home + "/" + relative,
                .relative = relative};
    }

    test::TempDir root;
    std::string home = root / "shop";
};

TEST_F(TreeTransferTest, CopyRunsCpAsTheCustomer) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(copyCustomerTree(at("public_html"), at("backup/site"), {}));
    auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0][0], "systemd-run");
    EXPECT_EQ(programOf(calls[0], 4),
              (Args{"cp", "-a", home + "/public_html", home + "/backup/site"}));
    EXPECT_NE(std::ranges::find(calls[0], "--reuid=65534"), calls[0].end());
}

TEST_F(TreeTransferTest, MoveRenamesAndFallsBackToMv) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(moveCustomerTree(at("public_html"), at("backup/site"), {}));
    EXPECT_TRUE(stdfs::exists(home + "/backup/site/index.html"));
    EXPECT_TRUE(recorder.calls().empty());

    // A rename the kernel refuses (nothing there to rename) is left to mv.
    ASSERT_TRUE(moveCustomerTree(at("gone"), at("backup/gone"), {}));
    auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(programOf(calls[0], 3), (Args{"mv", home + "/gone", home + "/backup/gone"}));
}

TEST_F(TreeTransferTest, EndsOutsideTheHomeRunNothing) {
    struct Case {
        const char* from;
        const char* to;
        bool move;
    };
    const Case cases[] = {
        {"up", "backup/x", false},            // a copy follows the source: a link is refused
        {"up/shop", "backup/x", true},        // a move: the source's directory passes a link
        {"public_html", "up/stolen", false},  // the destination's directory passes a link
        {"public_html", "up/stolen", true},
    };
    exec::RecordingRunner recorder;
    for (const Case& c : cases) {
        auto outcome = c.move ? moveCustomerTree(at(c.from), at(c.to), {})
                              : copyCustomerTree(at(c.from), at(c.to), {});
        ASSERT_FALSE(outcome) << c.from << " " << c.to;
        EXPECT_EQ(outcome.error().status, 403);
        EXPECT_EQ(outcome.error().error, "path outside allowed directory");
        EXPECT_EQ(outcome.error().message, "");
    }
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(stdfs::exists(root / "stolen"));
}

TEST_F(TreeTransferTest, AFailedProgramIsRefusedWithItsOutput) {
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"},
                    exec::RunResult{.exitCode = 1, .out = "cp: cannot create directory\n"});
    auto copied = copyCustomerTree(at("public_html"), at("backup/site"), {});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().status, 500);
    EXPECT_TRUE(copied.error().error.starts_with("copy failed: "));
    EXPECT_TRUE(copied.error().error.ends_with(": cp: cannot create directory"))
        << copied.error().error;
}

}  // namespace
}  // namespace tamrel::sitetools

/*
 * Writes small logs, asks tailFile for their last lines and compares them, then checks a log that
 * spans many reads and the two failures.
 */
#include "core/fs/tail_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using Lines = std::vector<std::string>;

TEST(TailFile, ReturnsTheLastLinesInFileOrder) {
    tamrel::test::TempDir dir;
    struct Case {
        std::string content;
        int count;
        Lines want;
    };
    // The newline that ends the last line starts no further empty line, but an empty line of its
    // own counts. A carriage return before the newline is dropped, and a last line without a
    // newline is still given.
    for (const Case& c : {
             Case{"1\n2\n3\n4\n5\n", 3, {"3", "4", "5"}},
             Case{"1\n2\n3\n4\n5\n6\n7\n", 3, {"5", "6", "7"}},
             Case{"1\n2\n", 3, {"1", "2"}},
             Case{"", 3, {}},
             Case{"1\n2\nno line end", 2, {"2", "no line end"}},
             Case{"dos\r\nline\r\n\n", 3, {"dos", "line", ""}},
         }) {
        auto got = fs::tailFile(dir.write("log", c.content), c.count);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.want) << c.content;
    }
}

TEST(TailFile, KeepsLinesWholeAcrossReadBuffers) {
    tamrel::test::TempDir dir;
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
    // The file is about 200 KB and its lines differ in length, so they do not fall evenly on
    // buffer edges.
    auto got = fs::tailFile(dir.write("access.log", content), 400);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 400u);
    EXPECT_EQ(got->front(), "line 19600");
    EXPECT_EQ(got->back(), "line 19999");
}

TEST(TailFile, FailsOnAnOverlongLineAndOnAMissingFile) {
    tamrel::test::TempDir dir;
    // The file has only three lines and 400 are asked for, so the 300 KiB line cannot be passed
    // over as too far back.
    std::string path = dir.write("big.log", "short\n" + std::string(300 * 1024, 'x') + "\nend\n");
    auto overlong = fs::tailFile(path, 400);
    ASSERT_FALSE(overlong);
    EXPECT_EQ(overlong.error().text(), "scan " + path + ": line too long");

    auto missing = fs::tailFile(dir / "missing.log", 400);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "open " + (dir / "missing.log") + ": No such file or directory");
}

}  // namespace
}  // namespace tamrel

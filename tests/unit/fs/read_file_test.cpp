/*
 * Reads a large binary file back whole and checks the error for a missing one.
 */
#include "core/fs/read_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

TEST(ReadFile, ReadsBinaryContentAndReportsAMissingFile) {
    tamrel::test::TempDir dir;
    // Text handling that stops at a zero byte would lose the tail.
    std::string content(200000, '\0');
    content += "end";
    EXPECT_EQ(readFile(dir.write("blob", content)), content);

    auto missing = readFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "open " + (dir / "missing") + ": No such file or directory");
    EXPECT_TRUE(errorIs(missing.error(), ErrorCode::notFound));
}

}  // namespace
}  // namespace tamrel::fs

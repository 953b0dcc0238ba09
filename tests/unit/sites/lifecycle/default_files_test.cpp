#include "sites/lifecycle/default_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A FIFO a customer raced into the new document root would hold the writing worker forever; it
// is left as it is, and the other default file is still written.
TEST(DefaultFiles, AFifoInPlaceOfAFileNeitherBlocksNorIsWrittenTo) {
    test::TempDir root;
    ASSERT_EQ(::mkfifo((root / "index.html").c_str(), 0666), 0);
    { std::ofstream(root / "robots.txt") << "an older, longer robots file of the customer\n"; }

    createDefaultFiles(root.path(), "example.test", "nobody-here");

    struct stat st {};
    ASSERT_EQ(::lstat((root / "index.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(textOf(root / "robots.txt"),
              "User-agent: *\nDisallow: /\n# Remove this file or update it when your site is "
              "ready.\n");
}

}  // namespace
}  // namespace tamrel::sites

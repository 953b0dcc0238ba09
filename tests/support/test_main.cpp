// The test executables' entry point: gtest's own, plus one of
//   --in-folder=DIR   only the tests written in the files of the folder DIR (not its subfolders)
//   --in-file=FILE    only the tests written in FILE
// ctest runs the unit tests one folder per process (each start of the executable maps and
// relocates the agent's whole library, which cost more CPU than most tests), and the host tests
// one file per sandbox from executables that hold several files.
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view folderOption = "--in-folder=";
constexpr std::string_view fileOption = "--in-file=";

// "Suite.Name:…" for every test whose file `wanted` accepts, empty when none does.
template <typename Wanted>
std::string testsOfFiles(const Wanted& wanted) {
    std::string filter;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            if (!wanted(std::string_view(test.file()))) continue;
            if (!filter.empty()) filter += ':';
            filter += std::string(suite.name()) + "." + test.name();
        }
    }
    return filter;
}

std::string_view withoutFinalSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc == 1) return RUN_ALL_TESTS();
    std::string_view arg = argc == 2 ? argv[1] : "";
    std::string filter;
    if (arg.starts_with(folderOption)) {
        std::string_view folder = withoutFinalSlashes(arg.substr(folderOption.size()));
        filter = testsOfFiles([folder](std::string_view file) {
            auto slash = file.rfind('/');
            return slash != std::string_view::npos && file.substr(0, slash) == folder;
        });
    } else if (arg.starts_with(fileOption)) {
        std::string_view path = arg.substr(fileOption.size());
        filter = testsOfFiles([path](std::string_view file) { return file == path; });
    } else {
        std::fprintf(stderr, "usage: %s [--in-folder=DIR | --in-file=FILE] [gtest options]\n",
                     argv[0]);
        return 2;
    }
    if (GTEST_FLAG_GET(filter) != "*") {
        std::fprintf(stderr, "%s picks the tests itself: leave out --gtest_filter\n", argv[1]);
        return 2;
    }
    // A path whose tests are not found is a wrong path: passing would hide them.
    if (filter.empty()) {
        std::fprintf(stderr, "no tests are written in %s\n", arg.data() + arg.find('=') + 1);
        return 2;
    }
    GTEST_FLAG_SET(filter, filter);
    return RUN_ALL_TESTS();
}

// The unit tests' entry point: gtest's own, plus --in-folder=DIR, which runs only the tests
// written in the files of the folder DIR (not of its subfolders). ctest runs the unit tests one
// folder per process: each start of the executable maps and relocates the agent's whole library,
// which cost more CPU than the tests themselves when every test had a process of its own.
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view folderOption = "--in-folder=";

// "Suite.Name:…" for every test whose file lies directly in `folder` (given without a final
// slash), empty when none does.
std::string testsInFolder(std::string_view folder) {
    std::string filter;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            std::string_view file = test.file();
            auto slash = file.rfind('/');
            if (slash == std::string_view::npos || file.substr(0, slash) != folder) continue;
            if (!filter.empty()) filter += ':';
            filter += std::string(suite.name()) + "." + test.name();
        }
    }
    return filter;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string_view folder;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with(folderOption)) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
        folder = arg.substr(folderOption.size());
        while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    }
    if (!folder.empty()) {
        std::string filter = testsInFolder(folder);
        // A folder whose tests are not found means a wrong path: passing would hide them.
        if (filter.empty()) {
            std::fprintf(stderr, "no tests are written in %.*s\n", static_cast<int>(folder.size()),
                         folder.data());
            return 2;
        }
        GTEST_FLAG_SET(filter, filter);
    }
    return RUN_ALL_TESTS();
}

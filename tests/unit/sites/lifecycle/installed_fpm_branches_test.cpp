#include "sites/lifecycle/installed_fpm_branches.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// Only a real branch directory with its FPM program counts; the list is in byte order of the
// names, so 8.10 comes before 8.3.
TEST(InstalledFPMBranches, RealBranchDirectoriesWithTheirProgram) {
    test::TempDir dir;
    for (const char* branch : {"8.3", "8.10", "7.4", "cli", "8.x"}) {
        std::filesystem::create_directories(dir / (std::string("php/") + branch));
    }
    dir.write("php/8.1", "");  // a file, not a directory
    ASSERT_EQ(::symlink((dir / "php/8.3").c_str(), (dir / "php/8.2").c_str()), 0);  // a link
    for (const char* program :
         {"php-fpm8.3", "php-fpm8.10", "php-fpm8.1", "php-fpm8.2", "php-fpmcli", "php-fpm8.x"}) {
        dir.write(std::string("sbin/") + program, "");
    }
    std::filesystem::create_directories(dir / "sbin/php-fpm7.4");  // a directory, not a program
    EXPECT_EQ(installedFPMBranches(dir / "php", dir / "sbin"),
              (std::vector<std::string>{"8.10", "8.3"}));
    EXPECT_TRUE(installedFPMBranches(dir / "missing", dir / "sbin").empty());
}

}  // namespace
}  // namespace tamrel::sites

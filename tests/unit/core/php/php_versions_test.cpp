/*
 * Checks that the PHP branches listed for a directory are those with an FPM configuration, and
 * that a missing directory gives an empty list.
 */
#include "core/php/php_versions.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::TempDir;

TEST(PHPVersionsIn, ListsBranchesWithAnFPMConfigurationInByteOrder) {
    TempDir dir;
    for (const char* branch : {"8.3", "7.4", "8.10", "8.2"}) {
        dir.write(std::string(branch) + "/fpm/php-fpm.conf", "");
    }
    // A branch with only a CLI configuration must stay out of the list.
    dir.write("9.0/cli/php.ini", "");
    // Names sort as text, not as numbers: "8.10" comes before "8.2" because "1" is less than "2".
    EXPECT_EQ(php::phpVersionsIn(dir.path()),
              (std::vector<std::string>{"7.4", "8.10", "8.2", "8.3"}));
    EXPECT_TRUE(php::phpVersionsIn(dir / "missing").empty());
}

}  // namespace
}  // namespace tamrel

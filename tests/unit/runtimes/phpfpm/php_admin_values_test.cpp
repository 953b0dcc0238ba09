/*
 * Reads and replaces one php_admin_value directive in pool text, where uneven spacing, a trailing
 * comment, a longer key and a commented-out line must not mislead the match.
 */
#include <string>

#include <gtest/gtest.h>

#include "runtimes/phpfpm/legacy_pool_limits.hpp"

namespace tamrel::runtimes {
namespace {

TEST(PHPAdminValues, ReadAndReplaceOnlyTheNamedKey) {
    const std::string text =
        "php_admin_value[memory_limit] = 128M ; old\n"
        "  php_admin_value[memory_limit]=128M\n"
        "php_admin_value[memory_limit_x] = 9M\n"
        ";php_admin_value[upload_max_filesize] = 1M\n";
    EXPECT_EQ(extractPHPValue(text, "memory_limit"), "128M");
    EXPECT_EQ(extractPHPValue(text, "upload_max_filesize"), "");
    // The dot must match literally: as a regex wildcard it would find memory_limit and answer
    // 128M.
    EXPECT_EQ(extractPHPValue(text, "memory.limit"), "");
    EXPECT_EQ(replacePHPValue(text, "memory_limit", "256M"),
              "php_admin_value[memory_limit] = 256M ; old\n"
              "  php_admin_value[memory_limit]=256M\n"
              "php_admin_value[memory_limit_x] = 9M\n"
              ";php_admin_value[upload_max_filesize] = 1M\n");
}

}  // namespace
}  // namespace tamrel::runtimes

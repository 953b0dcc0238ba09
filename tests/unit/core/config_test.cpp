/*
 * Checks that splitRoles gives one element for an empty string.
 */
#include "core/config/config.hpp"
#include <gtest/gtest.h>
TEST(Config, Placeholder) {
    EXPECT_EQ(tamrel::splitRoles("").size(), 1u);
}

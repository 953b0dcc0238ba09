/*
 * Splits passwd text into account names and homes, dropping lines with fewer than six fields, such
 * as the blank one and "short".
 */
#include <string>

#include <gtest/gtest.h>

#include "sitetools/orphans/orphan_scan.hpp"

namespace tamrel::sitetools {
namespace {

TEST(OrphanPasswd, LinesWithSixFieldsGiveNameAndHome) {
    auto entries = passwdEntries(
        "root:x:0:0:root:/root:/bin/bash\n"
        "short:x:1:1:only five\n"
        "\n"
        "web1:x:998:998::/var/www/customers/web1\n"
        "odd:x:1:1:a:b:c:d:e\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "root");
    EXPECT_EQ(entries[0].home, "/root");
    EXPECT_EQ(entries[1].name, "web1");
    EXPECT_EQ(entries[1].home, "/var/www/customers/web1");
    // The home is the sixth field, whatever follows it.
    EXPECT_EQ(entries[2].home, "b");
}

}  // namespace
}  // namespace tamrel::sitetools

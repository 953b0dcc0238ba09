// Reading pool files: the listing of a pool directory and the two settings of the drift report.
#include "runtimes/phpfpm/fpm_pool_files.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel::runtimes {
namespace {

namespace stdfs = std::filesystem;

// Lines are tried from the top until one gives a number above 0, so a useless setting does not end
// the search.
TEST(FPMPoolFiles, MaxChildrenIsTheFirstPositiveSetting) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> found;
    };
    // In the third text 0 is passed over and the later 12 is taken. Digits count up to the first
    // other character, so "4s" gives 4, and a number too large for 64 bits gives nothing.
    const Case cases[] = {
        {"[a]\npm.max_children = 8 ; raised for the shop\n", 8},
        {";pm.max_children = 8\n", std::nullopt},
        {"pm.max_children = 0\npm = static\n  pm.max_children=12\n", 12},
        {"pm.max_children = x\npm.max_children = -3\n", std::nullopt},
        {"pm.max_children\npm.max_children = 4s\n", 4},
        {"pm.max_children = 99999999999999999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(poolMaxChildren(c.text), c.found) << c.text;
}

TEST(FPMPoolFiles, ShortOpenTagOnlyFromTheNonAdminFlag) {
    struct Case {
        const char* text;
        std::optional<bool> found;
    };
    // "yes" is a setting that was found and means false, whereas a commented line or the admin
    // flag counts as no setting at all.
    const Case cases[] = {
        {"php_flag[short_open_tag] = On\n", true},
        {"php_flag[short_open_tag] = TRUE\n", true},
        {"php_flag[short_open_tag] = 1\n", true},
        {"php_flag[short_open_tag] = yes\n", false},
        {"; php_flag[short_open_tag] = on\nphp_flag[short_open_tag] = off\n", false},
        {"php_admin_flag[short_open_tag] = on\n", std::nullopt},
        {"[a]\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(poolShortOpenTag(c.text), c.found) << c.text;
}

TEST(FPMPoolFiles, DriftReportEntryKeys) {
    EXPECT_EQ(dumpJson(toJson(PoolStatus{.username = "web1",
                                         .phpVersion = "8.3",
                                         .maxChildren = 12,
                                         .shortOpenTag = false,
                                         .shortOpenTagKnown = true})),
              R"({"username":"web1","php_version":"8.3","max_children":12,)"
              R"("short_open_tag":false,"short_open_tag_known":true})");
}

TEST(FPMPoolFiles, ListPoolsTellsMissingFromEmpty) {
    // The directory has a fixed name under the test temp path, so leftovers of an earlier run are
    // cleared first.
    stdfs::path dir = stdfs::path(::testing::TempDir()) / "fpm-pool-list";
    stdfs::remove_all(dir);
    auto missing = listPools(dir.string());
    ASSERT_TRUE(missing && *missing);
    // A missing directory gives a list that is present but empty.
    EXPECT_TRUE((*missing)->empty());

    // A directory named like a pool and a file with a further suffix are both no pools.
    stdfs::create_directories(dir / "sub.conf");
    std::ofstream(dir / "www.conf.dpkg-old") << "";
    auto none = listPools(dir.string());
    ASSERT_TRUE(none);
    // The directory exists but holds no pool, which gives no list at all, unlike the missing
    // directory above.
    EXPECT_FALSE(*none);

    std::ofstream(dir / "zed.conf") << "";
    std::ofstream(dir / "alice.conf") << "";
    // A link to a pool file is listed under its own name, beside its target.
    stdfs::create_symlink(dir / "alice.conf", dir / "link.conf");
    auto some = listPools(dir.string());
    ASSERT_TRUE(some && *some);
    // The files were created with zed first, so this order shows that the names are sorted.
    EXPECT_THAT(**some, ::testing::ElementsAre("alice.conf", "link.conf", "zed.conf"));
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tamrel::runtimes

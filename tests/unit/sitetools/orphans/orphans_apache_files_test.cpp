// The scan for Apache vhost files of domains the panel does not know, on scratch directories,
// and its answer's keys and value types.
#include "sitetools/orphans/apache_orphan_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

// The directory mixes two real orphans with entries that must be passed over, and only the exact
// result size shows that none of those slipped through.
TEST(ApacheOrphanFiles, UnknownDomainsOfSitesAvailableInNameOrder) {
    test::TempDir dir;
    ApacheVhostDirs dirs{.available = dir / "available", .enabled = dir / "enabled"};
    dir.write("available/old.test.conf", "12345");
    // The known list below spells this domain "known.TEST", so the file is passed over only if
    // letter case is ignored.
    dir.write("available/Known.test.conf", "x");
    // An empty file still counts as an orphan, with size_bytes 0.
    dir.write("available/gone.test.conf", "");
    dir.write("available/000-default.conf", "x");
    dir.write("available/default-ssl.conf", "x");
    dir.write("available/notes.txt", "x");
    // A directory is not a vhost file, even when its name ends in .conf.
    std::filesystem::create_directories(dir / "available/dir.conf");
    std::filesystem::create_directories(dirs.enabled);
    // Only old.test is linked here, so gone.test covers the answer with enabled false.
    std::filesystem::create_symlink(dirs.available + "/old.test.conf",
                                    dirs.enabled + "/old.test.conf");

    auto orphans = findApacheOrphans({"known.TEST"}, dirs);
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(toJson(orphans[0]), (Json{{"domain", "gone.test"},
                                        {"available_path", dirs.available + "/gone.test.conf"},
                                        {"enabled", false},
                                        {"size_bytes", 0}}));
    EXPECT_EQ(toJson(orphans[1]), (Json{{"domain", "old.test"},
                                        {"available_path", dirs.available + "/old.test.conf"},
                                        {"enabled", true},
                                        {"size_bytes", 5}}));

    // A missing directory gives an empty list, not an error.
    EXPECT_TRUE(findApacheOrphans({}, {.available = dir / "missing"}).empty());
}

}  // namespace
}  // namespace tamrel::sitetools

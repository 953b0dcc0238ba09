// A cron job's file: written root-only in the cron directory, removed again, and the failures of
// both.
#include "runtimes/cron/cron_files.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

// Installs a job's file over an older one in a temporary directory, checks its text, mode and
// owner, then removes it twice. The file name is derived from the job id alone, which is why
// removal needs only the id and the directory.
TEST(CronFiles, InstallReplacesTheJobsFileAndRemoveTakesItAway) {
    test::TempDir dir;
    const std::string path = dir / "tamrel-cron-7";
    dir.write("tamrel-cron-7", "old\n");
    const CronJob job{.id = 7, .username = "web1", .schedule = "*/5 * * * *", .command = "php x"};
    ASSERT_TRUE(installCronJob(job, dir.path()));
    EXPECT_EQ(test::fileText(path), cronFileContent(job));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);

    ASSERT_TRUE(removeCronJob(7, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(removeCronJob(7, dir.path())) << "a job without a file is removed already";
}

TEST(CronFiles, FailuresAreReturned) {
    test::TempDir dir;
    const CronJob job{.id = 8, .username = "web1", .schedule = "* * * * *", .command = "true"};
    EXPECT_FALSE(installCronJob(job, dir / "missing"));
    // A directory with something in it stands where the file should be, so removing that one path
    // fails even for root.
    std::filesystem::create_directories(dir / "tamrel-cron-8/inside");
    auto removed = removeCronJob(8, dir.path());
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text().find(dir / "tamrel-cron-8"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::runtimes

/*
 * Checks the rules that decide how and when a restic repository is pruned. The argument builder
 * turns a size setting, an FTP host and the restic version into a command line. The due check
 * compares a stamp file's time with a given moment, and a phrase check tells index damage from
 * other failures. The repository key is a digest taken from the environment list. The cases are
 * independent of each other and start no restic process.
 */
#include "backup/prune.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/repo_state.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;

TEST(PruneArgs, RepackLimitInBothResticForms) {
    using Args = std::vector<std::string>;
    // Version 0.16 gets --retry-lock and 0.14 does not, so every expectation below is built on the
    // version's own plain form.
    const ResticVersion current{.minor = 16}, debian12{.minor = 14};
    for (const auto& [version, plain] : {std::pair{current, Args{"prune", "--retry-lock", "5m"}},
                                         std::pair{debian12, Args{"prune"}}}) {
        auto limited = [&](const char* size) {
            Args a = plain;
            a.insert(a.end(), {"--max-repack-size", size});
            return a;
        };
        // A blank setting counts as unset, and then only an FTP host brings in the 64M limit. A
        // set value is trimmed and applies with or without a host: " 2G\n" becomes 2G. "0" and
        // "unlimited" in any letter case remove the limit, even with a host.
        struct Case {
            const char* env;
            const char* ftpHost;
            Args want;
        } cases[] = {
            {"", "", plain},
            {"", "ftp.example.test", limited("64M")},
            {"  ", "ftp.example.test", limited("64M")},
            {"2G", "", limited("2G")},
            {" 2G\n", "ftp.example.test", limited("2G")},
            {"0", "ftp.example.test", plain},
            {"UNLIMITED", "ftp.example.test", plain},
            {"Unlimited", "", plain},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(pruneArgs(c.env, c.ftpHost, version), c.want)
                << c.env << " on 0." << version.minor;
        }
    }
}

TEST(IsRepairableIndexError, KnownPhrases) {
    EXPECT_TRUE(isRepairableIndexError("Fatal: index is damaged, run 'restic repair index'"));
    EXPECT_TRUE(isRepairableIndexError("pack 1a2b: does not match calculated size 100"));
    EXPECT_FALSE(isRepairableIndexError("Fatal: wrong password or no key found"));
    EXPECT_FALSE(isRepairableIndexError(""));
}

TEST(PruneDue, AWeekAfterTheLastSuccess) {
    test::TempDir dir;
    std::string stamp = dir.write("k.stamp", "");
    // Sets the access and modification times, since the age is read from the stamp's file time;
    // its content is empty. A failing ASSERT leaves only this lambda, not the test.
    auto at = [&](std::chrono::system_clock::time_point t) {
        auto since = t.time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec times[2];
        times[0] = times[1] = {secs.count(), 0};
        ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
    };
    // A fixed moment in whole seconds lets the limit be tested to the second: a week is 604800 s,
    // so the stamp is set to 1699395200 and then to one second later.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    at(now - std::chrono::hours(24 * 7));
    EXPECT_TRUE(pruneDue(stamp, now)) << "exactly a week old";
    at(now - std::chrono::hours(24 * 7) + 1s);
    EXPECT_FALSE(pruneDue(stamp, now)) << "a second younger";
    // Without a stamp there is no known success, so pruning is due.
    EXPECT_TRUE(pruneDue(dir / "missing.stamp", now));
}

TEST(RepoKey, DigestOfTheFirstRepositoryEntry) {
    // The second RESTIC_REPOSITORY entry has no influence. A list without the entry, or with an
    // empty value, gives no key at all instead of the digest of nothing.
    EXPECT_EQ(repoKey({"PATH=/bin", "RESTIC_REPOSITORY=/var/backups/tamrel/42",
                       "RESTIC_REPOSITORY=/other"}),
              "68019d1d8df732dd72f682db59dd1ecb7cfbb7a8ef34c29897b1e5026cad8083");
    EXPECT_FALSE(repoKey({"PATH=/bin"}));
    EXPECT_FALSE(repoKey({"RESTIC_REPOSITORY="}));
}

}  // namespace
}  // namespace tamrel::backup

// The two forms of restic's command lines: the current release waits for locks itself and knows
// "repair index"; Debian 12's 0.14 does neither, so the agent waits for the lock.
#include "backup/restic_version.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restic_backup.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const ResticVersion current{.minor = 16, .patch = 4};
// The patch number left out here is 0, which is why it matches "0.14.0" below.
const ResticVersion debian12{.minor = 14};

// Two or three numbers are accepted, and a missing patch counts as 0. A suffix such as "-dev" is
// dropped, while a fourth number or text in place of numbers gives no version.
TEST(ResticVersion, ReadFromTheVersionLine) {
    struct Case {
        const char* said;
        std::optional<ResticVersion> want;
    } cases[] = {
        {"restic 0.14.0 compiled with go1.19.8 on linux/amd64", debian12},
        {"restic 0.16.4 compiled with go1.21.6 on linux/amd64\n", current},
        {"restic 0.17.0-dev (compiled manually) compiled with go1.22 on linux/amd64",
         ResticVersion{.minor = 17}},
        {"restic 1.0 compiled with go1.23", ResticVersion{.major = 1}},
        {"", std::nullopt},
        {"bash: restic: command not found", std::nullopt},
        {"restic x.y.z compiled", std::nullopt},
        {"restic 0.14.0.1 compiled", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parseResticVersion(c.said);
        // Comparing presence first keeps the dereferences below valid; when both are empty there
        // is nothing more to compare.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.said;
        if (!got) continue;
        EXPECT_EQ(std::tie(got->major, got->minor, got->patch),
                  std::tie(c.want->major, c.want->minor, c.want->patch))
            << c.said;
    }
    EXPECT_FALSE(debian12.waitsForLocks());
    EXPECT_TRUE(current.waitsForLocks());
    // Version 1.0 has a minor number below 16 and still waits, so the major number has to be
    // compared first.
    EXPECT_TRUE((ResticVersion{.major = 1}).waitsForLocks());
}

TEST(ResticVersion, CommandLinesOfBothForms) {
    // Options and excludes stand in front of the paths, and the container storage exclude is
    // present in both forms.
    EXPECT_EQ(resticBackupArgs(current, {"/srv/a", "/srv/b"}),
              (Args{"backup", "--json", "--retry-lock", "5m",
                    "--exclude=**/.local/share/containers", "/srv/a", "/srv/b"}));
    // Excluded paths are literal, but restic reads --exclude as a pattern, so "*", "[", "?" and
    // the backslash each get a backslash in front. Without it "odd*" would also exclude its
    // neighbours.
    EXPECT_EQ(resticBackupArgs(debian12, {"/srv/a"}, {"/srv/a/view", "/srv/a/odd*[x]?\\"}),
              (Args{"backup", "--json", "--exclude=**/.local/share/containers",
                    "--exclude=/srv/a/view", "--exclude=/srv/a/odd\\*\\[x]\\?\\\\", "/srv/a"}));
    // The lock option goes between the subcommand and its arguments, and simply falls away for the
    // older release.
    EXPECT_EQ(resticCommand(current, {"restic", "forget"}, {"89abcdef"}),
              (Args{"restic", "forget", "--retry-lock", "5m", "89abcdef"}));
    EXPECT_EQ(resticCommand(debian12, {"restic", "forget"}, {"89abcdef"}),
              (Args{"restic", "forget", "89abcdef"}));
    EXPECT_EQ(repairIndexCommand(current), (Args{"repair", "index", "--retry-lock", "5m"}));
    EXPECT_EQ(repairIndexCommand(debian12), (Args{"rebuild-index"}));
}

TEST(LockWait, RetriesOnlyALockedRepositoryOnAReleaseThatCannotWait) {
    const std::string locked =
        "Fatal: unable to create lock in backend: repository is already locked exclusively by "
        "PID 4242 on node1 by root (UID 0, GID 0)";
    // The third argument limits the whole wait and the fourth is the pause before a retry. Here
    // the limit is far from reached, so the refusal comes from the version alone.
    LockWait itself(current, {}, 1h, 1ms);
    EXPECT_FALSE(itself.again(locked)) << "restic waited already";

    LockWait other(debian12, {}, 1h, 1ms);
    // An error other than a lock is refused without ending the wait, as the two retries after it
    // show.
    EXPECT_FALSE(other.again("Fatal: wrong password or no key found"));
    EXPECT_TRUE(other.again(locked));
    EXPECT_TRUE(other.again(locked));

    // With a limit of 0 even the first locked answer is final.
    LockWait bounded(debian12, {}, 0ms, 1ms);
    EXPECT_FALSE(bounded.again(locked)) << "the wait is over";

    std::stop_source stopping;
    stopping.request_stop();
    // The pause is an hour, so a wait that did not watch the stop token would hang the test here.
    LockWait stopped(debian12, stopping.get_token(), 1h, 1h);
    EXPECT_FALSE(stopped.again(locked)) << "a stop ends the wait at once";
}

}  // namespace
}  // namespace tamrel::backup

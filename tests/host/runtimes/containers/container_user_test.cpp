// Rootless container users with the loginctl and podman fakes: lingering and the runtime
// directory, podman run as the customer, and the clean-up when the account goes.
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "runtimes/containers/container_user.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes "1" for a runtime directory that comes about a second late and "never" for one that does
// not come. While the file exists it can slow or fail an ensureContainerUser call, so it must go
// before the next account is prepared.
constexpr const char* delayFile = "/run/sandbox/loginctl-runtime-delay";

// Cuts the output of id at its newline, so "997\n" becomes "997" and fits into a path. Without a
// newline, find gives npos and the whole output is kept.
std::string uidOf(const std::string& user) {
    std::string out = runShell("id -u " + user).output;
    return out.substr(0, out.find('\n'));
}

// A fatal assertion needs a function returning void, and it leaves only this helper: the calling
// test goes on even if useradd failed. The -m is needed because useradd makes no home for a system
// account (-r) unless told to.
void addCustomer(const std::string& user) {
    ASSERT_EQ(runShell("mkdir -p /var/www/customers && useradd -r -s /bin/false -m -d "
                       "/var/www/customers/" +
                       user + " " + user)
                  .status,
              0);
}

Result<exec::RunResult> runPodman(const std::string& user, const std::vector<std::string>& args) {
    return runtimes::podmanAsCustomer(user, args, {});
}

TEST(ContainerUser, PreparedWithRangesLingeringAndRuntimeDir) {
    addCustomer("alice");
    ASSERT_TRUE(runtimes::ensureContainerUser("alice"));
    // The range covers ids 1000000 to 1065535. This start is expected only while no earlier entry
    // in the file has taken it.
    EXPECT_THAT(fileText("/etc/subuid"), HasSubstr("alice:1000000:65536\n"));
    EXPECT_THAT(fileText("/run/sandbox/loginctl.log"), HasSubstr("\tenable-linger alice\n"));
    EXPECT_TRUE(std::filesystem::is_directory("/run/user/" + uidOf("alice")));

    // The account is looked up before anything is written, so a failed call must not leave a range
    // for a name that has no uid.
    auto unknown = runtimes::ensureContainerUser("ghost");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "lookup user ghost: unknown user ghost");
    EXPECT_THAT(fileText("/etc/subuid"), Not(HasSubstr("ghost")));
}

TEST(ContainerUser, WaitsForALateRuntimeDirAndGivesUp) {
    addCustomer("late");
    ASSERT_TRUE(fs::writeFileAtomic(delayFile, "1", 0644));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(runtimes::ensureContainerUser("late"));
    // The bound is 100 ms below the full second, which leaves room for clock steps. A call that
    // returned without waiting would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

    addCustomer("never");
    ASSERT_TRUE(fs::writeFileAtomic(delayFile, "never", 0644));
    start = std::chrono::steady_clock::now();
    auto timedOut = runtimes::ensureContainerUser("never");
    auto waited = std::chrono::steady_clock::now() - start;
    // Removed before the first fatal assertion, which would otherwise leave the test with the file
    // still in place.
    std::filesystem::remove(delayFile);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().text(), "timed out waiting for /run/user/" + uidOf("never"));
    // The wait lasts about five seconds. Only a lower bound is checked, so a slow host cannot fail
    // the test.
    EXPECT_GE(waited, 4900ms);
}

TEST(ContainerUser, PodmanRunsAsTheCustomerAndCleanupRemovesItsContainers) {
    addCustomer("carol");
    ASSERT_TRUE(runtimes::ensureContainerUser("carol"));
    std::string uid = uidOf("carol");
    // The first name equals the clean-up's prefix, the second extends it, and the third lies
    // outside it and has to survive.
    for (const char* name : {"tamrel-carol", "tamrel-carol-db", "scratch"}) {
        auto run = runPodman("carol", {"run", "-d", "--name", name, "--env", "A=b c", "img"});
        // Two things can fail: the call itself, which leaves no RunResult, or podman with a bad
        // exit status. The message reads err only when a result exists.
        ASSERT_TRUE(run && run->ok()) << (run ? run->err : run.error().text());
    }
    // Tabs separate the account, its home, its runtime directory and the arguments. The arguments
    // are joined with blanks, so the one inside "A=b c" looks like a separator here.
    EXPECT_THAT(fileText("/run/sandbox/podman.log"),
                HasSubstr("\tcarol\t/var/www/customers/carol\t/run/user/" + uid +
                          "\trun -d --name tamrel-carol --env A=b c img\n"));

    runtimes::cleanupContainerUser("carol");
    std::string log = fileText("/run/sandbox/podman.log");
    // The filter is anchored only at its front, so a single listing finds both tamrel-carol and
    // tamrel-carol-db, while scratch does not match.
    EXPECT_THAT(log, HasSubstr("\tps -a --filter name=^tamrel-carol --format {{.Names}}\n"));
    EXPECT_THAT(log, HasSubstr("\trm -f tamrel-carol\n"));
    EXPECT_THAT(log, HasSubstr("\trm -f tamrel-carol-db\n"));
    EXPECT_THAT(log, Not(HasSubstr("rm -f scratch")));
    EXPECT_THAT(fileText("/run/sandbox/loginctl.log"), HasSubstr("\tdisable-linger carol\n"));
    EXPECT_FALSE(std::filesystem::exists("/run/user/" + uid));

    // podmanAsCustomer looks the account up itself and does not rely on an earlier
    // ensureContainerUser, hence the same error text.
    auto unknown = runtimes::podmanAsCustomer("ghost", {"ps"}, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "lookup user ghost: unknown user ghost");
}

TEST(ContainerUser, CleanupWithoutPodmanOnlyEndsLingering) {
    addCustomer("dave");
    ASSERT_TRUE(runtimes::ensureContainerUser("dave"));
    // Both logs are kept as they stand now, so that the checks below see only what the clean-up
    // adds.
    std::string podmanLog = fileText("/run/sandbox/podman.log");
    std::string lingerLog = fileText("/run/sandbox/loginctl.log");

    // A search path with loginctl but without podman.
    std::filesystem::create_directories("/tmp/no-podman");
    // create_symlink throws if the link is already there, so this test can run only once on the
    // same /tmp.
    std::filesystem::create_symlink("/run/sandbox/bin/loginctl", "/tmp/no-podman/loginctl");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", "/tmp/no-podman:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    runtimes::cleanupContainerUser("dave");
    // cleanupContainerUser is called here for its effects alone, so the logs have to show that an
    // unknown account led to no loginctl call.
    runtimes::cleanupContainerUser("ghost");
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(fileText("/run/sandbox/podman.log"), podmanLog);
    // The log only grows, so cutting off its former length leaves the new lines. A shorter log
    // would make substr throw.
    std::string added = fileText("/run/sandbox/loginctl.log").substr(lingerLog.size());
    EXPECT_THAT(added, HasSubstr("\tdisable-linger dave\n"));
    EXPECT_THAT(added, Not(HasSubstr("ghost")));
}

TEST(ContainerUser, SeccompProfileChoice) {
    // With a profile under /usr the case without any profile could not be set up, since that file
    // cannot be removed.
    if (std::filesystem::exists("/usr/share/containers/seccomp.json")) {
        GTEST_SKIP() << "this host ships a seccomp profile under the read-only /usr";
    }
    std::filesystem::create_directories("/etc/containers");
    std::filesystem::remove("/etc/containers/seccomp.json");
    EXPECT_EQ(runtimes::defaultSeccompProfile(), "");
    ASSERT_TRUE(fs::writeFileAtomic("/etc/containers/seccomp.json", "{}", 0644));
    EXPECT_EQ(runtimes::defaultSeccompProfile(), "/etc/containers/seccomp.json");
}

}  // namespace
}  // namespace tamrel::test

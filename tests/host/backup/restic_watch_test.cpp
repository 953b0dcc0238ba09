// The stall watchdog of supervised restic runs, driven by small fake restic programs first on
// PATH: one with frozen status lines whose child ignores SIGTERM, one silent but busy on the CPU,
// one that fails.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "core/fs/read_file.hpp"
#include "core/wait/wait_until.hpp"
#include "support/stdout_capture.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* password = "pw-never-on-a-command-line";

// Writes its marks as "<name>" files holding a pid into $FAKE ("status" once the first status line
// is out); prints a status line with the same counters five times a second. Its child ignores
// SIGTERM and sleeps.
constexpr const char* frozenRestic = R"script(#!/usr/bin/perl
use strict;
$| = 1;
my $fake = $ENV{FAKE};
sub mark {
    my ($name, $text) = @_;
    open(my $f, '>', "$fake/$name.tmp") or die;
    print $f $text;
    close $f;
    rename("$fake/$name.tmp", "$fake/$name");
}
exit 0 if $ARGV[0] eq 'unlock';
mark('args', join("\n", @ARGV));
my $child = fork();
if ($child == 0) {
    $SIG{TERM} = 'IGNORE';
    mark('child.pid', $$);
    sleep 1000 while 1;
}
$SIG{TERM} = sub { mark('got-term', $$); exit 143; };
mark('restic.pid', $$);
while (1) {
    print qq({"message_type":"status","percent_done":0.5,"total_files":3,"files_done":1,"total_bytes":100,"bytes_done":50}\n);
    mark('status', $$) unless -e "$fake/status";
    select(undef, undef, undef, 0.2);
}
)script";

// Prints nothing while it keeps a processor busy for $BUSY_SECONDS, then its summary.
constexpr const char* busyRestic = R"script(#!/usr/bin/perl
use strict;
$| = 1;
my $end = time + $ENV{BUSY_SECONDS};
my $n = 0;
$n++ while time < $end;
print qq({"message_type":"summary","snapshot_id":"busy1234","files_new":1}\n);
)script";

constexpr const char* failingRestic = R"script(#!/bin/sh
echo '{"message_type":"status","files_done":1}'
echo 'Fatal: repository is already locked by PID 1' >&2
exit 1
)script";

bool dead(const std::string& pidText) {
    auto stat = fs::readFile("/proc/" + pidText + "/stat");
    if (!stat) return true;
    size_t close = stat->rfind(')');
    return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
}

class ResticWatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static test::TempDir bin;
        binDir_ = bin.path();
        std::string path = binDir_ + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
    }

    void install(const char* script) const {
        std::string file = binDir_ + "/restic";
        std::ofstream(file) << script;
        std::filesystem::permissions(file, std::filesystem::perms(0755));
    }

    ResticEnv env(std::initializer_list<std::string> extra = {}) const {
        ResticEnv e{"PATH=" + std::string(std::getenv("PATH")), "FAKE=" + fake_.path(),
                    "RESTIC_REPOSITORY=/var/backups/tamrel/7",
                    std::string("RESTIC_PASSWORD=") + password};
        e.insert(e.end(), extra);
        return e;
    }

    std::string mark(const char* name) const { return fs::readFile(fake_ / name).value_or(""); }

    static inline std::string binDir_;
    test::TempDir fake_;
    Config cfg_;
};

TEST_F(ResticWatchTest, FrozenStatusLinesWithoutCPUGetTheGroupKilled) {
    install(frozenRestic);
    BackupHandler handler{.cfg = &cfg_,
                          .times = {.watch = {.stallTimeout = 1s, .stallTick = 200ms}}};
    test::StdoutCapture out;
    auto run = handler.runResticBackup({}, env(), {"/srv/site"});
    out.restore();
    std::string logged = out.text();

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(),
              "restic backup: restic stalled (no progress for 1s) — killed to free the repo/FTP "
              "lock");
    EXPECT_THAT(logged, HasSubstr("restic killed: no progress within stall timeout"));
    EXPECT_THAT(logged, HasSubstr(R"("timeout":"1s")"));
    EXPECT_THAT(logged, Not(HasSubstr(password)));

    // restic was reaped before the run returned; SIGTERM reached it first, and its child, which
    // ignores SIGTERM, is killed too.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + mark("restic.pid")));
    EXPECT_EQ(mark("got-term"), mark("restic.pid"));
    std::string child = mark("child.pid");
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(wait::until(60s, [&] { return dead(child); }));

    EXPECT_EQ(mark("args"),
              "backup\n--json\n--retry-lock\n5m\n--exclude=**/.local/share/containers\n/srv/site");
}

TEST_F(ResticWatchTest, SilentButBusyRunIsNotKilled) {
    install(busyRestic);
    WatchTimes times{.stallTimeout = 1s, .stallTick = 250ms};
    WatchedRun run = runResticWatched({}, env({"BUSY_SECONDS=4"}), {"backup"}, times);
    EXPECT_FALSE(run.error) << run.error->text();
    EXPECT_EQ(run.output,
              "{\"message_type\":\"summary\",\"snapshot_id\":\"busy1234\",\"files_new\":1}\n");
}

TEST_F(ResticWatchTest, StopRequestEndsTheRunTheSameWay) {
    install(frozenRestic);
    std::stop_source stop;
    // Parent and child mark themselves in either order: stop once both run and the first status
    // line is out.
    std::thread requester([&] {
        if (wait::forPath(fake_ / "child.pid", 60s) && wait::forPath(fake_ / "status", 60s)) {
            stop.request_stop();
        }
    });
    WatchedRun run = runResticWatched(stop.get_token(), env(), {"backup"},
                                      {.stallTimeout = 1h, .stallTick = 1h, .killGrace = 10s});
    requester.join();
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->text(), "cancelled");
    EXPECT_TRUE(errorIs(*run.error, ErrorCode::cancelled));
    EXPECT_THAT(run.output, HasSubstr("\"message_type\":\"status\""));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + mark("restic.pid")));
    std::string child = mark("child.pid");
    EXPECT_TRUE(wait::until(60s, [&] { return dead(child); }));
}

TEST_F(ResticWatchTest, FailedRunCarriesItsErrorOutput) {
    install(failingRestic);
    WatchedRun run = runResticWatched({}, env(), {"backup"});
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->text(), "exit status 1: Fatal: repository is already locked by PID 1");
    EXPECT_EQ(run.output, "{\"message_type\":\"status\",\"files_done\":1}\n");

    BackupHandler handler{.cfg = &cfg_};
    auto backup = handler.runResticBackup({}, env(), {"/srv/site"});
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().text(),
              "restic backup: exit status 1: Fatal: repository is already locked by PID 1");
}

}  // namespace
}  // namespace tamrel::backup

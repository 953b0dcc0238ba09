// A site's staging copy pushed over production under the recording runner: the snapshot of
// production taken by root before the customer's copy overwrites it, and where each failure stops.
#include "staging/site/site_live_push.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Stands in the recorded calls for the /proc entry of a handle the agent held: its number
// differs from run to run.
const std::string heldHandle = "<held handle>";

// The argument with a "/proc/<agent>/fd/<n>" start put as heldHandle.
std::string withHeldHandle(const std::string& arg) {
    static const std::regex procEntry("^/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+");
    return std::regex_replace(arg, procEntry, heldHandle);
}

// The recorded calls with a customer's command reduced to what it runs after the wrapper that
// confines it ("… /usr/bin/env -C <dir>"); the scope sweeps after it are left out.
Calls commands(const exec::RecordingRunner& recorder) {
    Calls out;
    for (const Args& call : recorder.calls()) {
        if (call.empty()) continue;
        if (call[0] == "systemd-run") {
            auto env = std::find(call.begin(), call.end(), "/usr/bin/env");
            out.emplace_back(env == call.end() ? call.end() : env + 3, call.end());
        } else if (call[0] != "systemctl") {
            out.emplace_back();
            std::ranges::transform(call, std::back_inserter(out.back()), withHeldHandle);
        }
    }
    return out;
}

exec::RunResult said(int exitCode, std::string out) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out)};
}

// The snapshot directories pushes made in `home`.
std::vector<std::string> snapshotsIn(const std::string& home) {
    std::vector<std::string> found;
    std::error_code missing;
    for (const auto& entry :
         std::filesystem::directory_iterator(home + "/.tamrel-prepush", missing)) {
        found.push_back(entry.path().string());
    }
    return found;
}

class SiteLivePush : public ::testing::Test {
  protected:
    SiteLivePush() { std::filesystem::create_directory(home / "public_html"); }

    // "nobody" stands for the customer: an account every host has.
    PushLiveRequest request(bool includeDB = false, std::vector<StagingDB> dbs = {}) const {
        return {.username = "nobody",
                .stagingPath = home / "staging",
                .prodDocRoot = home / "public_html",
                .includeDB = includeDB,
                .databases = std::move(dbs)};
    }

    // Root's copy goes from the handle on the production root to the one on the snapshot's
    // "files", never through their paths in the customer's home.
    Args snapshotCopy() const {
        return {"rsync", "-a", "--no-devices", "--no-specials", heldHandle + "/", heldHandle + "/"};
    }

    Config cfg;
    test::TempDir home;
    // A database without a staging account: no role to check before the push.
    const StagingDB shop{.engine = "postgres", .prodName = "shop", .stagingName = "shop_stg"};
    const Args psql = {"sudo", "-u", "postgres", "psql", "-v", "ON_ERROR_STOP=1", "-qAt"};
    const Args filePush = {"rsync",
                           "-a",
                           "--no-devices",
                           "--no-specials",
                           "--delete",
                           "--exclude",
                           ".env",
                           "--exclude",
                           "wp-config.php",
                           "--exclude",
                           "configuration.php",
                           home / "staging/",
                           home / "public_html/"};
};

TEST_F(SiteLivePush, SnapshotsProductionThenCopiesTheStagingFilesAsTheCustomer) {
    exec::RecordingRunner recorder;
    // Without include_db the listed databases are left alone.
    auto pushed = pushStagingToLive(cfg, request(false, {shop}), {}, home.path());
    ASSERT_TRUE(pushed) << pushed.error().error;
    EXPECT_TRUE(pushed->starts_with(home / ".tamrel-prepush/")) << *pushed;
    EXPECT_EQ(snapshotsIn(home.path()), std::vector<std::string>{*pushed});
    struct stat st {};
    ASSERT_EQ(::stat(pushed->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::stat((home / ".tamrel-prepush").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(commands(recorder), (Calls{snapshotCopy(), filePush}));
    // The snapshot runs as root, the copy over production as the customer.
    EXPECT_EQ(recorder.calls()[0][0], "rsync");
    EXPECT_EQ(recorder.calls()[1][0], "systemd-run");
}

TEST_F(SiteLivePush, PostgresDatabasesAreDumpedIntoTheSnapshotThenRestoredOverProduction) {
    const StagingDB unnamed{.engine = "postgres", .prodName = "bad name", .stagingName = "x"};
    exec::RecordingRunner recorder;
    recorder.answer(psql, said(0, "shopowner\n"));
    auto pushed = pushStagingToLive(cfg, request(true, {shop, unnamed}), {}, home.path());
    ASSERT_TRUE(pushed) << pushed.error().error;
    EXPECT_TRUE(std::filesystem::exists(*pushed + "/shop.pgsql"));
    EXPECT_EQ(
        commands(recorder),
        (Calls{snapshotCopy(),
               {"sudo", "-u", "postgres", "pg_dump", "shop"},
               filePush,
               psql,
               {"sudo", "-u", "postgres", "psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "shop"},
               {"sudo", "-u", "postgres", "pg_dump", "--clean", "--if-exists", "--no-owner",
                "--no-privileges", "shop_stg"}}));
}

// Each stop answers as the route does, and nothing after it runs: a refused database before
// anything is made, a failed snapshot before production is touched.
TEST_F(SiteLivePush, EachFailureStopsThePushWhereItHappens) {
    struct Case {
        std::string name;
        StagingDB db;
        std::vector<std::pair<Args, exec::RunResult>> answers;
        int status;
        std::string errorEnd;
        std::string message;
        size_t calls;
        size_t snapshotDirs;
    };
    const StagingDB same{.engine = "postgres", .prodName = "shop", .stagingName = "shop"};
    const std::string dbFailed =
        "Push (Datenbank) fehlgeschlagen — Dateien sind bereits live, "
        "DB-Backup wiederherstellen falls nötig";
    const std::vector<Case> cases{
        {"same database",
         same,
         {},
         403,
         "staging database shop is the production database",
         "Datenbank nicht erlaubt",
         0,
         0},
        {"snapshot copy",
         shop,
         {{{"rsync"}, said(23, "partial\n")}},
         500,
         "exit status 23: partial",
         "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert",
         1,
         1},
        {"production dump",
         shop,
         {{{"sudo", "-u", "postgres", "pg_dump"}, said(1, "")}},
         500,
         "",
         "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert",
         2,
         1},
        {"file copy",
         shop,
         {{{"systemd-run"}, said(23, "sent 1\nrsync error: some files\n")}},
         500,
         ": rsync error: some files",
         "Push (Dateien) fehlgeschlagen",
         3,
         1},
        {"missing production database",
         shop,
         {},
         500,
         "database shop does not exist",
         dbFailed,
         4,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir fresh;
        PushLiveRequest r = request(true, {c.db});
        r.prodDocRoot = fresh / "public_html";
        std::filesystem::create_directory(r.prodDocRoot);
        exec::RecordingRunner recorder;
        for (const auto& [prefix, answer] : c.answers) recorder.answer(prefix, answer);
        auto pushed = pushStagingToLive(cfg, r, {}, fresh.path());
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().status, c.status);
        EXPECT_TRUE(pushed.error().error.ends_with(c.errorEnd)) << pushed.error().error;
        if (c.name == "production dump") {
            EXPECT_TRUE(pushed.error().error.starts_with("dump shop: ")) << pushed.error().error;
        }
        EXPECT_EQ(pushed.error().message, c.message);
        EXPECT_EQ(commands(recorder).size(), c.calls);
        EXPECT_EQ(snapshotsIn(fresh.path()).size(), c.snapshotDirs);
    }
}

// The customer owns the home: a link in production's place is not followed by root's copy, and
// the push stops before anything is made or run.
TEST_F(SiteLivePush, ALinkInPlaceOfTheProductionRootStopsThePush) {
    test::TempDir elsewhere;
    std::filesystem::remove(home / "public_html");
    std::filesystem::create_directory_symlink(elsewhere.path(), home / "public_html");
    exec::RecordingRunner recorder;
    auto pushed = pushStagingToLive(cfg, request(), {}, home.path());
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().status, 500);
    EXPECT_EQ(pushed.error().message, "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert");
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(snapshotsIn(home.path()).empty());
}

// The folder of the snapshots must be root's own: a directory of the customer's or a link in its
// place stops the push before root writes or runs anything.
TEST_F(SiteLivePush, ASnapshotFolderThatIsNotRootsOwnStopsThePush) {
    test::TempDir elsewhere;
    const std::string folder = home / ".tamrel-prepush";
    for (const char* kind : {"customer's directory", "link"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(folder);
        if (std::string_view(kind) == "link") {
            std::filesystem::create_directory_symlink(elsewhere.path(), folder);
        } else {
            std::filesystem::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        exec::RecordingRunner recorder;
        auto pushed = pushStagingToLive(cfg, request(), {}, home.path());
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().message,
                  "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert");
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    }
}

// Pushes in one second each get a snapshot directory of their own: the first is named by the
// second alone, the next by the second and a random part.
TEST_F(SiteLivePush, TwoPushesInOneSecondEachKeepTheirOwnSnapshot) {
    const std::time_t second = 1797496869;
    exec::RecordingRunner recorder;
    auto first = pushStagingToLive(cfg, request(), {}, home.path(), second);
    auto again = pushStagingToLive(cfg, request(), {}, home.path(), second);
    ASSERT_TRUE(first) << first.error().error;
    ASSERT_TRUE(again) << again.error().error;
    EXPECT_EQ(*first, home / ".tamrel-prepush/1797496869");
    EXPECT_THAT(*again, ::testing::MatchesRegex(".*/\\.tamrel-prepush/1797496869-[0-9a-f]{8}"));
    std::vector<std::string> snapshots = snapshotsIn(home.path());
    std::ranges::sort(snapshots);
    EXPECT_EQ(snapshots, (std::vector<std::string>{*first, *again}));
}

}  // namespace
}  // namespace tamrel::staging

// Syncing and tearing down a subscription's master FTP views in a scratch tree: the
// subscriptions' folder, systemd's unit folder, FUSE's settings and a mount table are fixtures.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/exec/run.hpp"
#include "ftp/master/master_ftp_sync.hpp"
#include "ftp/master/master_ftp_teardown.hpp"
#include "support/test_root.hpp"

namespace tamrel::ftp {
namespace {

namespace stdfs = std::filesystem;

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// No account of this name exists on a test host.
const std::string viewsSub = "987651";

// Holds the scratch tree and the helpers that write unit files and the mount table, and that spell
// out the commands a view's removal must run. The recorder runs nothing, so units and mounts
// change only where the code under test touches the files itself.
class MasterFTPViews : public ::testing::Test {
  protected:
    MasterFTPPaths paths() const { return dir.masterFTP(); }
    std::string home() const { return paths().subscriptions + "/" + viewsSub; }

    // A view's unit file, named as systemd-escape is told to answer for its mount point.
    void writeUnit(const std::string& name, const std::string& where) const {
        dir.write("systemd/system/" + name,
                  "[Mount]\nWhat=/var/www/customers/alice/public_html\nWhere=" + where +
                      "\nType=fuse.bindfs\n");
    }
    // Each line has the form of /proc/mounts: source, mount point, type, options and two numbers.
    // An empty text is a readable table with no mounts, which is not the same as having no table.
    void mountTable(const std::string& lines) const { dir.write("mounts", lines); }

    // The unit removal of the view at `mountPoint` whose unit is `unit`.
    static Calls unitRemoval(const std::string& mountPoint, const std::string& unit) {
        // The order matters: the unit's name has to be known before systemctl can be given it, and
        // systemd reads its units again only at the end.
        return {{"systemd-escape", "--path", "--suffix=mount", mountPoint},
                {"systemctl", "disable", "--now", unit},
                {"systemctl", "reset-failed", unit},
                {"systemctl", "daemon-reload"}};
    }
    // systemd-escape is not really run, so its output is supplied, with the newline that the
    // caller has to strip. The names used are those of the usual /var/www location, not what the
    // scratch path would give.
    static void answerUnitName(exec::RecordingRunner& recorder, const std::string& mountPoint,
                               const std::string& unit) {
        recorder.answer({"systemd-escape", "--path", "--suffix=mount", mountPoint},
                        exec::RunResult{.exitCode = 0, .out = unit + "\n"});
    }

    test::TestRoot dir;
};

TEST_F(MasterFTPViews, SyncRefusesBeforeAnythingChanges) {
    // Sync needs bindfs on the host, so its tests are skipped without it; the teardown tests run
    // either way.
    if (!exec::lookPath("bindfs")) GTEST_SKIP() << "bindfs is not installed";
    stdfs::create_directories(home());
    // No case lists old.test, so a sync that went ahead would remove this unit. Finding it
    // afterwards shows that the refusal came first.
    writeUnit("var-www-subscriptions-987651-old.test.mount", home() + "/old.test");
    // Empty but readable, so that a missing table cannot be the cause of a refusal.
    mountTable("");
    struct Case {
        const char* name;
        WantedMasterFTPSite site;
        std::string error;
        std::string message;
    };
    // The path that climbs out begins like a customer's web root, but its three .. steps lead from
    // alice up to /var, so it names /var/etc. A break in the web root would put a second What=
    // line into the unit file. In the last case the name and path are well formed and belong
    // together, yet the user is no managed customer.
    const Case cases[] = {
        {"domain",
         {"bad domain", "alice", "/var/www/customers/alice/public_html"},
         "invalid domain: bad domain",
         "Domain ungültig"},
        {"user",
         {"shop.test", "Alice!", "/var/www/customers/alice/public_html"},
         "invalid site user: Alice!",
         "Site-User ungültig"},
        {"web root outside the customers",
         {"shop.test", "alice", "/etc"},
         "invalid webroot: /etc",
         "Webroot-Pfad ungültig"},
        {"web root climbing out",
         {"shop.test", "alice", "/var/www/customers/alice/../../../etc"},
         "invalid webroot: /var/www/customers/alice/../../../etc",
         "Webroot-Pfad ungültig"},
        {"line break in the web root",
         {"shop.test", "alice", "/var/www/customers/alice/x\nWhat=/"},
         "invalid webroot: /var/www/customers/alice/x\nWhat=/",
         "Webroot-Pfad ungültig"},
        {"user that is no managed customer",
         {"shop.test", "nosuchcustomer987651",
          "/var/www/customers/nosuchcustomer987651/public_html"},
         "invalid webroot: /var/www/customers/nosuchcustomer987651/public_html",
         "Webroot-Pfad ungültig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        auto synced = syncMasterFTPViews(viewsSub, {c.site}, paths());
        ASSERT_FALSE(synced);
        EXPECT_EQ(synced.error().status, 400);
        EXPECT_EQ(synced.error().error, c.error);
        EXPECT_EQ(synced.error().message, c.message);
        // Not even systemd-escape is asked: the wanted sites are checked before any program runs.
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_TRUE(stdfs::exists(paths().units + "/var-www-subscriptions-987651-old.test.mount"));
    }
}

TEST_F(MasterFTPViews, SyncWithoutHomeOrMountTableIsRefused) {
    exec::RecordingRunner recorder;
    // Nothing has been written to the tree yet, so the home is missing. An empty list of sites
    // does not excuse that.
    auto synced = syncMasterFTPViews(viewsSub, {}, paths());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().status, 404);
    EXPECT_EQ(synced.error().error, "master-ftp home missing — run Setup first");
    EXPECT_EQ(synced.error().message, "Master-FTP-Home nicht vorhanden");

    // The missing home is answered with or without bindfs, so the part above runs on every host
    // and only the rest is skipped.
    if (!exec::lookPath("bindfs")) GTEST_SKIP() << "bindfs is not installed";
    stdfs::create_directories(home());
    // With the home in place the sync gets further and stops at the mount table, which this test
    // never writes. An unreadable table is an error, not a table with no mounts; otherwise live
    // views could be overlooked.
    synced = syncMasterFTPViews(viewsSub, {}, paths());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().status, 500);
    EXPECT_EQ(synced.error().message, "Mount-Status unlesbar");
    // One recorder serves both calls, so this covers the two refusals together.
    EXPECT_TRUE(recorder.calls().empty());
}

// A view that is no longer listed goes, whether only its unit is left or it is mounted; views of
// other subscriptions and other file systems are not touched, and FUSE's settings stay as they
// are while no view is wanted.
TEST_F(MasterFTPViews, SyncRemovesTheViewsNoLongerListed) {
    if (!exec::lookPath("bindfs")) GTEST_SKIP() << "bindfs is not installed";
    const std::string unitOnly = home() + "/old.test";
    const std::string mounted = home() + "/shop.test";
    // The same site name under subscription 5, so only the folder tells this view from the one
    // that must go.
    const std::string otherSub = paths().subscriptions + "/5/shop.test";
    stdfs::create_directories(unitOnly);
    stdfs::create_directories(mounted);
    writeUnit("var-www-subscriptions-987651-old.test.mount", unitOnly);
    writeUnit("var-www-subscriptions-5-shop.test.mount", otherSub);
    // Only the first line is a view to remove. The second is bindfs too but lies under
    // subscription 5, and the third lies below this home but is a tmpfs.
    mountTable("/var/www/customers/alice/public_html " + mounted +
               " fuse.bindfs rw,nosuid 0 0\n"
               "/var/www/customers/bob/public_html " +
               otherSub +
               " fuse.bindfs rw 0 0\n"
               "tmpfs " +
               home() + "/tmp tmpfs rw 0 0\n");

    exec::RecordingRunner recorder;
    answerUnitName(recorder, unitOnly, "var-www-subscriptions-987651-old.test.mount");
    answerUnitName(recorder, mounted, "var-www-subscriptions-987651-shop.test.mount");
    auto synced = syncMasterFTPViews(viewsSub, {}, paths());
    ASSERT_TRUE(synced) << synced.error().error;
    EXPECT_EQ(dumpJson(toJson(*synced)), R"({"mounts":0})");

    Calls expected = unitRemoval(unitOnly, "var-www-subscriptions-987651-old.test.mount");
    // The mounted view has no unit file, yet the same four commands are expected for it, under the
    // name systemd-escape answers. The calls may be moved from, since the loop owns the temporary
    // list it walks.
    for (Args& call : unitRemoval(mounted, "var-www-subscriptions-987651-shop.test.mount")) {
        expected.push_back(std::move(call));
    }
    // The mount table still lists the view after its unit went, so it is unmounted itself.
    expected.push_back({"fusermount", "-u", mounted});
    EXPECT_EQ(recorder.calls(), expected);
    // systemctl is only recorded, so the file can be gone only because the sync deleted it.
    EXPECT_FALSE(stdfs::exists(paths().units + "/var-www-subscriptions-987651-old.test.mount"));
    EXPECT_TRUE(stdfs::exists(paths().units + "/var-www-subscriptions-5-shop.test.mount"));
    // Both mount points are plain empty folders here, as nothing is really mounted on them. They
    // go along with their views.
    EXPECT_FALSE(stdfs::exists(unitOnly));
    EXPECT_FALSE(stdfs::exists(mounted));
    EXPECT_FALSE(stdfs::exists(paths().fuseConf));
}

TEST_F(MasterFTPViews, TeardownWithNothingMountedRemovesTheHome) {
    const std::string view = home() + "/shop.test";
    stdfs::create_directories(view);
    // The file and the leftover view folder keep the home from being empty, so removing it has to
    // take its contents too.
    dir.write("subscriptions/987651/.profile", "x");
    // The table can be read and holds a mount, but none below the home, so nothing stands in the
    // way of the removal.
    mountTable("/dev/sda1 / ext4 rw 0 0\n");

    exec::RecordingRunner recorder;
    ASSERT_TRUE(tearDownMasterFTPAccount(viewsSub, paths()));
    // No account of the name exists, so no userdel runs.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(stdfs::exists(home()));
    // Only the subscription's own folder goes; the one shared with other subscriptions stays.
    EXPECT_TRUE(stdfs::exists(paths().subscriptions));
}

// What is mounted below the home after the views went is someone's data: account and home stay.
TEST_F(MasterFTPViews, TeardownKeepsTheHomeWhileAnythingIsMountedBelowIt) {
    const std::string view = home() + "/shop.test";
    stdfs::create_directories(view);
    struct Case {
        const char* name;
        // Whether a mount table exists at all.
        bool table;
        std::string error;
        Calls calls;
    };
    // In the first case fusermount succeeds, but no recorded command alters the table, so the view
    // is still listed when it is read again. The table decides, not the exit status. In the second
    // case nothing can be known about mounts, so the teardown stops before it runs a single
    // program.
    const Case cases[] = {
        {"a view that would not go", true, "still mounted below " + home() + ": " + view,
         [&] {
             Calls calls = unitRemoval(view, "var-www-subscriptions-987651-shop.test.mount");
             calls.push_back({"fusermount", "-u", view});
             return calls;
         }()},
        {"no mount table",
         false,
         "cannot tell what is mounted below " + home() + ": open " + paths().mounts +
             ": No such file or directory",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the table of the case before. On the first pass there is none, and remove then
        // just returns false.
        stdfs::remove(paths().mounts);
        if (c.table) {
            mountTable("/var/www/customers/alice/public_html " + view + " fuse.bindfs rw 0 0\n");
        }
        exec::RecordingRunner recorder;
        answerUnitName(recorder, view, "var-www-subscriptions-987651-shop.test.mount");
        auto removed = tearDownMasterFTPAccount(viewsSub, paths());
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().status, 500);
        EXPECT_EQ(removed.error().error, c.error);
        EXPECT_EQ(removed.error().message,
                  "Master-FTP-Account nicht entfernt: Ansichten noch eingehängt");
        EXPECT_EQ(recorder.calls(), c.calls);
        // Checked in both cases, as deleting the home through a live view would delete the site's
        // own files.
        EXPECT_TRUE(stdfs::exists(home()));
    }
}

}  // namespace
}  // namespace tamrel::ftp

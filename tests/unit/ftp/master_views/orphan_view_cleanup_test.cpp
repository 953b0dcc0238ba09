// The start-up clean-up of master FTP view units, on a scratch unit folder, subscriptions' folder,
// FUSE settings file and mount table.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "ftp/master_views/master_ftp_units.hpp"
#include "support/test_root.hpp"

namespace tamrel::ftp {
namespace {

namespace stdfs = std::filesystem;

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

class OrphanViewCleanup : public ::testing::Test {
  protected:
    MasterFTPPaths paths() const { return dir.masterFTP(); }
    std::string unitFile(const std::string& name) const { return paths().units + "/" + name; }
    void writeUnit(const std::string& name, const std::string& what, const std::string& where,
                   const std::string& options) const {
        dir.write("systemd/system/" + name, "[Mount]\nWhat=" + what + "\nWhere=" + where +
                                                "\nType=fuse.bindfs\nOptions=" + options + "\n");
    }

    test::TestRoot dir;
};

// A unit whose web root is gone goes with its empty mount point; a unit outside the
// subscriptions' folder is never touched; while no view is kept FUSE's settings stay unwritten.
TEST_F(OrphanViewCleanup, AUnitWhoseWebRootIsGoneIsRemoved) {
    const std::string where = paths().subscriptions + "/5/gone.test";
    stdfs::create_directories(where);
    writeUnit("var-www-subscriptions-5-gone.test.mount", dir / "gone", where,
              "force-user=sub5,setuid=root");
    writeUnit("var-www-subscriptions-9-x.test.mount", dir / "gone", "/srv/x",
              "force-user=sub9,setuid=root");
    dir.write("mounts", "");

    exec::RecordingRunner recorder;
    recorder.answer(
        {"systemd-escape"},
        exec::RunResult{.exitCode = 0, .out = "var-www-subscriptions-5-gone.test.mount"});
    CleanupOrphanMasterFTPMounts(paths());

    const std::string unit = "var-www-subscriptions-5-gone.test.mount";
    EXPECT_EQ(recorder.calls(), (Calls{{"systemd-escape", "--path", "--suffix=mount", where},
                                       {"systemctl", "disable", "--now", unit},
                                       {"systemctl", "reset-failed", unit},
                                       {"systemctl", "daemon-reload"}}));
    EXPECT_FALSE(stdfs::exists(unitFile(unit)));
    EXPECT_FALSE(stdfs::exists(where));
    EXPECT_TRUE(stdfs::exists(unitFile("var-www-subscriptions-9-x.test.mount")));
    EXPECT_FALSE(stdfs::exists(paths().fuseConf));
}

// A kept unit written when views ran bindfs as root is rewritten to run it as the site's user,
// and mounted again when it was mounted; a unit already in today's form is left alone.
TEST_F(OrphanViewCleanup, AKeptUnitMountedAsRootIsRewrittenForTheSiteUser) {
    const std::string name = "var-www-subscriptions-5-shop.test.mount";
    const std::string where = paths().subscriptions + "/5/shop.test";
    const std::string what = dir / "site";
    const std::string today = renderMasterFTPMountUnit(where, what, "root", "sub5");
    struct Case {
        const char* name;
        std::string unit;
        bool mounted;
        Calls calls;
    };
    const Case cases[] = {
        {"already today's form", today, false, {}},
        {"root's mount, not mounted",
         "[Mount]\nWhat=" + what + "\nWhere=" + where +
             "\nOptions=force-user=sub5,force-group=sub5,create-for-user=root,allow_other\n",
         false,
         {{"systemctl", "daemon-reload"}}},
        {"root's mount, mounted",
         "[Mount]\nWhat=" + what + "\nWhere=" + where +
             "\nOptions=force-user=sub5,force-group=sub5,create-for-user=root,allow_other\n",
         true,
         {{"systemctl", "stop", name},
          {"fusermount", "-u", where},
          {"systemctl", "daemon-reload"},
          {"systemctl", "start", name}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::create_directories(what);
        stdfs::create_directories(where);
        dir.write("systemd/system/" + name, c.unit);
        dir.write("mounts", c.mounted ? what + " " + where + " fuse.bindfs rw 0 0\n" : "");
        stdfs::remove(paths().fuseConf);

        exec::RecordingRunner recorder;
        CleanupOrphanMasterFTPMounts(paths());
        EXPECT_EQ(recorder.calls(), c.calls);
        EXPECT_EQ(fs::readFile(unitFile(name)).value_or(""), today);
        EXPECT_EQ(fs::readFile(paths().fuseConf).value_or(""), "user_allow_other\n");
    }
}

}  // namespace
}  // namespace tamrel::ftp

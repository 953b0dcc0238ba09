// Mounting and removing the backup path's share, with systemctl and apt-get replaced by the
// recording runner and the unit and login written below a temporary directory.
#include "backup/mount/backup_share.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "ftp/master_views/master_ftp_units.hpp"
#include "support/test_root.hpp"

namespace tamrel::backup {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Keeps the permission bits together with setuid, setgid and sticky, so a regular file's 0100600
// comes out as 0600. A path that stat cannot read gives 0, which none of the expected modes
// equals, so a missing file fails its check as well.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class BackupShare : public testing::Test {
  protected:
    // Must stay the first member: members are initialised in declaration order, and the ones below
    // build on this directory, with unit needing paths and unitFile needing both.
    test::TestRoot dir;
    const std::string mountPoint = dir / "backups";
    const BackupMountPaths paths = dir.backupMount();
    // Derived from the share directory and not from mountPoint, which ends up as a mere symlink to
    // that directory.
    const std::string unit = ftp::systemdMountUnitName(paths.share);
    const std::string unitFile = paths.unitDir + "/" + unit;

    static BackupMountRequest cifs() {
        return {.Type = "cifs",
                .Server = "nas.example.test",
                .Share = "backups",
                .Username = "agent",
                .Password = "pw",
                .Options = ""};
    }

    // The unit's name comes from systemd-escape, which the recorder answers as it did above.
    void answerUnitName(exec::RecordingRunner& recorder) const {
        recorder.answer({"systemd-escape"}, exec::RunResult{.exitCode = 0, .out = unit + "\n"});
    }

    // The systemctl commands of the run: without the unit name's escaping and the mount tool's
    // installation on a host that lacks it.
    static Calls systemctlCalls(const exec::RecordingRunner& recorder) {
        Calls calls;
        for (const Args& call : recorder.calls()) {
            // Recorded order is kept, so comparing the result checks the sequence of commands and
            // not just their presence.
            if (call[0] == "systemctl") calls.push_back(call);
        }
        return calls;
    }
};

TEST_F(BackupShare, CIFSShareGetsLoginAndEnabledUnitAndRemovingTakesBoth) {
    {
        // Each half of the test has its own recorder, so the removal's command list starts empty
        // and is not mixed with that of the mount.
        exec::RecordingRunner recorder;
        answerUnitName(recorder);
        auto mounted = mountBackupShare(cifs(), mountPoint, {}, paths);
        ASSERT_TRUE(mounted) << mounted.error().error;
        // start works on the unit definition systemd has loaded, so the reload has to come before
        // it for a freshly written unit file.
        EXPECT_EQ(systemctlCalls(recorder), (Calls{{"systemctl", "daemon-reload"},
                                                   {"systemctl", "enable", unit},
                                                   {"systemctl", "start", unit}}));
    }
    EXPECT_EQ(std::filesystem::read_symlink(mountPoint), paths.share);
    EXPECT_EQ(modeOf(paths.privateDir), 0700u);
    EXPECT_EQ(modeOf(paths.share), 0700u);
    // The login file is readable by its owner alone, while the unit file below is readable by
    // everyone on the host.
    EXPECT_EQ(modeOf(paths.credentials), 0600u);
    EXPECT_EQ(modeOf(unitFile), 0644u);
    EXPECT_TRUE(std::filesystem::is_empty(paths.share)) << "the probe file is gone";
    {
        exec::RecordingRunner recorder;
        answerUnitName(recorder);
        ASSERT_TRUE(unmountBackupShare(mountPoint, paths));
        // "disable --now" also stops the unit, so no separate stop is expected.
        EXPECT_EQ(systemctlCalls(recorder), (Calls{{"systemctl", "disable", "--now", unit},
                                                   {"systemctl", "reset-failed", unit},
                                                   {"systemctl", "daemon-reload"}}));
    }
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_FALSE(std::filesystem::exists(paths.credentials));
    // Asks for the link itself, because exists() follows links and would also be false for a
    // dangling one left behind.
    EXPECT_FALSE(std::filesystem::is_symlink(mountPoint));
}

// A share that does not mount leaves no unit behind.
TEST_F(BackupShare, AShareThatDoesNotMountLeavesNoUnit) {
    exec::RecordingRunner recorder;
    answerUnitName(recorder);
    // The answer is matched by its leading arguments: the real call carries the unit name as a
    // third one. Commands without an answer count as successful, so reload and enable pass and
    // only start fails.
    recorder.answer({"systemctl", "start"},
                    exec::RunResult{.exitCode = 1, .out = "mount error(13): Permission denied"});
    // The copy still carries the user name and password, so the missing login file further down
    // comes from the type alone.
    BackupMountRequest nfs = cifs();
    nfs.Type = "nfs";
    auto mounted = mountBackupShare(nfs, mountPoint, {}, paths);
    ASSERT_FALSE(mounted);
    // A share that refuses gives 502, whereas a unit that cannot be set up on this host gives 500
    // in the next test. The command's output is passed on unchanged as error, and message holds
    // the fixed text.
    EXPECT_EQ(mounted.error().status, 502);
    EXPECT_EQ(mounted.error().error, "mount error(13): Permission denied");
    EXPECT_EQ(mounted.error().message,
              "Mounten fehlgeschlagen (Server/Freigabe/Zugangsdaten prüfen)");
    // The first three calls are the attempt, the last three the same sequence as a normal removal,
    // run because start failed.
    EXPECT_EQ(systemctlCalls(recorder), (Calls{{"systemctl", "daemon-reload"},
                                               {"systemctl", "enable", unit},
                                               {"systemctl", "start", unit},
                                               {"systemctl", "disable", "--now", unit},
                                               {"systemctl", "reset-failed", unit},
                                               {"systemctl", "daemon-reload"}}));
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_FALSE(std::filesystem::exists(paths.credentials)) << "NFS takes no login";
    EXPECT_FALSE(std::filesystem::is_symlink(mountPoint));
}

TEST_F(BackupShare, AUnitThatCannotBeEnabledIsRefused) {
    exec::RecordingRunner recorder;
    answerUnitName(recorder);
    recorder.answer({"systemctl", "enable"},
                    exec::RunResult{.exitCode = 1, .out = "Unit file is masked."});
    auto mounted = mountBackupShare(cifs(), mountPoint, {}, paths);
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().status, 500);
    // Unlike a failed start, the error here names the step, the unit and the exit status in front
    // of the command's output.
    EXPECT_EQ(mounted.error().error, "enable " + unit + ": exit status 1: Unit file is masked.");
    EXPECT_EQ(mounted.error().message, "Mount-Unit konnte nicht geschrieben werden");
}

}  // namespace
}  // namespace tamrel::backup

// The network storage routes of the local backup path against the sandbox's systemctl, which
// stands a small tmpfs in for an NFS or CIFS share (tests/sandbox/fake-systemctl), with the real
// systemd-escape, /proc/self/mounts and free-space query of the sandbox's mount namespace.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "core/exec/run.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

namespace stdfs = std::filesystem;
using test::fileText;
using test::shell;
using ::testing::Contains;
using ::testing::IsSupersetOf;

// The share is mounted in the agent's own folder; the backup path links to it.
constexpr const char* unitFile = "/etc/systemd/system/var-lib-tamrel-backup\\x2dmount-share.mount";
// systemd wants a mount unit named after its escaped path: a slash becomes "-" and a real "-"
// becomes \x2d. So /var/lib/tamrel/backup-mount/share gives
// var-lib-tamrel-backup\x2dmount-share.mount, and a new share path needs both unit constants
// changed.
constexpr const char* unitName = "var-lib-tamrel-backup\\x2dmount-share.mount";
constexpr const char* credentials = "/etc/tamrel/backup-mount.cred";
constexpr const char* mountPoint = "/var/backups/tamrel";
constexpr const char* share = "/var/lib/tamrel/backup-mount/share";
constexpr const char* shareFlags = "/run/sandbox/units";

struct Answer {
    int status;
    Json body;
};

// The tests work on the same real paths and the same unit, so state is cleared on both sides: the
// failure flags before a test, the mount after it.
class BackupMountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the trailing slash the mount point is still /var/backups/tamrel.
        cfg_.backupLocalPath = "/var/backups/tamrel/";
        stdfs::remove(fmt::format("{}/share-readonly", shareFlags));
        stdfs::remove(fmt::format("{}/share-unreachable", shareFlags));
    }
    // gtest runs this after a failed ASSERT too. The removal uses the backupLocalPath the test set
    // last, and its answer is not checked.
    void TearDown() override { call(http::Method::del); }

    // Calls the handler's methods directly, without a server or router. A null body leaves the
    // request text unset, which is how GET and DELETE are sent here.
    Answer call(http::Method method, const Json& body = nullptr) const {
        test::FakeRequest source;
        if (!body.is_null()) source.bodyText = body.dump();
        http::Context ctx(method, "/api/v1/backup/local-mount", source);
        switch (method) {
            case http::Method::get:
                handler_.BackupMountStatus(ctx);
                break;
            case http::Method::post:
                handler_.ApplyBackupMount(ctx);
                break;
            default:
                handler_.RemoveBackupMount(ctx);
                break;
        }
        // Error replies must be JSON as well: any other text makes the parse throw and the test
        // fail.
        return {ctx.status(), Json::parse(ctx.responseBody())};
    }

    // The handler keeps a pointer to cfg_, so a test can change backupLocalPath between two calls.
    // Declared first, cfg_ also outlives handler_.
    Config cfg_;
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(BackupMountTest, CifsMountsAndAnNfsShareReplacesIt) {
    size_t before = test::systemctlCalls().size();
    // The type is trimmed and lower-cased: " CIFS " ends up as Type=cifs. The password may hold
    // ";" and "$", which are refused in a server name or an option, because it goes to the
    // credentials file and not into the unit.
    Answer cifs = call(http::Method::post, {{"type", " CIFS "},
                                            {"server", "192.0.2.10"},
                                            {"share", "/backups"},
                                            {"username", "backup"},
                                            {"password", "se;cr$et"},
                                            {"options", "vers=3.1.1"}});
    ASSERT_EQ(cifs.status, 200) << cifs.body;
    EXPECT_EQ(cifs.body["message"], "Netzwerkspeicher gemountet");
    const Json& status = cifs.body["data"];
    EXPECT_EQ(status["path"], mountPoint);
    EXPECT_EQ(status["mounted"], true);
    EXPECT_EQ(status["source"], "//192.0.2.10/backups");
    EXPECT_EQ(status["fs_type"], "tmpfs");  // the sandbox's stand-in for the share
    EXPECT_GT(status["free_bytes"].get<std::uint64_t>(), 0u);
    // The caller's options come after the defaults, so vers=3.1.1 follows vers=3.0. nosuid, nodev
    // and noexec also stand before them, which is why suid and its like have to be refused: a
    // later option could undo an earlier one.
    EXPECT_THAT(fileText(unitFile),
                ::testing::HasSubstr("[Mount]\nWhat=//192.0.2.10/backups\nWhere=/var/lib/tamrel/"
                                     "backup-mount/share\nType=cifs\nOptions=_netdev,nofail,"
                                     "credentials=/etc/"
                                     "tamrel/backup-mount.cred,uid=0,gid=0,file_mode=0600,dir_"
                                     "mode=0700,vers=3.0,nosuid,nodev,noexec,vers=3.1.1\n"));
    // No local user reaches the share, whatever modes the server gives it, and Debian's own
    // folder is left as it is.
    EXPECT_EQ(test::modeOf("/var/lib/tamrel/backup-mount"), 0700u);
    EXPECT_EQ(stdfs::read_symlink(mountPoint), share);
    EXPECT_EQ(test::modeOf("/var/backups"), 0755u);
    // Local users can read the unit, so the login has to stay out of it; the unit names the 0600
    // file that holds it.
    EXPECT_EQ(test::modeOf(unitFile), 0644u);
    EXPECT_EQ(fileText(credentials), "username=backup\npassword=se;cr$et\n");
    EXPECT_EQ(test::modeOf(credentials), 0600u);
    // A superset match ignores order and extra calls: it shows that these three were made, not
    // their sequence.
    EXPECT_THAT(test::callsSince(before), IsSupersetOf(std::vector<std::string>{
                                              "daemon-reload", fmt::format("enable {}", unitName),
                                              fmt::format("start {}", unitName)}));
    // The mount is tried out with a probe file, which must not stay behind among the backups.
    EXPECT_FALSE(stdfs::exists(fmt::format("{}/.tamrel-mount-probe", mountPoint)));

    // A second POST unmounts the first share and mounts the new one.
    Answer nfs = call(http::Method::post,
                      {{"type", "nfs"}, {"server", "192.0.2.11"}, {"share", "/export/b"}});
    ASSERT_EQ(nfs.status, 200) << nfs.body;
    EXPECT_EQ(nfs.body["data"]["source"], "192.0.2.11:/export/b");
    EXPECT_EQ(test::runShell(fmt::format("findmnt -n -o SOURCE {}", share)).output,
              "192.0.2.11:/export/b\n");
    // The CIFS login stays until the mount is removed.
    EXPECT_TRUE(stdfs::exists(credentials));

    Answer status2 = call(http::Method::get);
    EXPECT_EQ(status2.body["data"]["mounted"], true);
    Answer removed = call(http::Method::del);
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.body["message"], "Netzwerkspeicher getrennt");
    EXPECT_EQ(removed.body["data"]["mounted"], false);
    EXPECT_FALSE(stdfs::exists(unitFile));
    EXPECT_FALSE(stdfs::exists(credentials));
    // is_symlink looks at the link itself, so a link whose target is gone would still be noticed;
    // exists would follow it.
    EXPECT_FALSE(stdfs::is_symlink(mountPoint));
}

TEST_F(BackupMountTest, AShareThatFailsLeavesNoUnit) {
    // The error is matched as a prefix, because the rest depends on the failing tool. The empty
    // prefix of the second case accepts any text.
    struct Case {
        std::string why, flag;
        std::string error, message;
    } cases[] = {
        {"refuses writes", "share-readonly",
         "Schreibtest fehlgeschlagen: ", "Freigabe ist nicht beschreibbar"},
        {"does not mount", "share-unreachable", "",
         "Mounten fehlgeschlagen (Server/Freigabe/Zugangsdaten prüfen)"},
    };
    for (const Case& c : cases) {
        shell(fmt::format("touch {}/{}", shareFlags, c.flag));
        size_t before = test::systemctlCalls().size();
        Answer answer = call(http::Method::post,
                             {{"type", "nfs"}, {"server", "192.0.2.10"}, {"share", "/export"}});
        // The flag goes before the first check, so the second case meets its own failure and not
        // the one before.
        stdfs::remove(fmt::format("{}/{}", shareFlags, c.flag));
        // A share that fails gives 502, apart from the 400 for a bad request and the 500 for tools
        // that cannot be installed.
        EXPECT_EQ(answer.status, 502) << c.why << ": " << answer.body;
        EXPECT_EQ(answer.body["message"], c.message) << c.why;
        EXPECT_THAT(answer.body["error"].get<std::string>(), ::testing::StartsWith(c.error))
            << c.why;
        EXPECT_FALSE(stdfs::exists(unitFile)) << c.why;
        EXPECT_FALSE(stdfs::is_symlink(mountPoint)) << c.why;
        // By the time the share fails the unit has been written, so the handler has to undo it:
        // stop and disable it, then delete the file and the link.
        EXPECT_THAT(test::callsSince(before), Contains(fmt::format("disable --now {}", unitName)))
            << c.why;
        EXPECT_EQ(call(http::Method::get).body["data"]["mounted"], false) << c.why;
    }
}

TEST_F(BackupMountTest, RefusedRequestsWriteNothing) {
    // A complete, valid request. Each case below spoils one field of a fresh copy, so a refusal
    // can come from that field alone.
    const Json base = {
        {"type", "cifs"}, {"server", "nas"}, {"share", "b"}, {"username", "u"}, {"password", "p"}};
    struct Case {
        std::string key;
        Json value;
        std::string error, message;
    } cases[] = {
        {"type", "smb", "invalid type", "Typ muss nfs oder cifs sein"},
        {"server", "  ", "missing server/share", "Server und Freigabe sind erforderlich"},
        {"share", "", "missing server/share", "Server und Freigabe sind erforderlich"},
        {"server", "nas;reboot", "invalid characters", "Ungültige Zeichen in einem Feld"},
        {"options", "uid=$UID", "invalid characters", "Ungültige Zeichen in einem Feld"},
        {"password", "p\nusername=root", "invalid characters", "Ungültige Zeichen in einem Feld"},
        {"username", "u\ndomain=x", "invalid characters", "Ungültige Zeichen in einem Feld"},
        {"server", 7, "", "Ungültige Anfrage"},
        {"options", "vers=3.0,suid",
         "forbidden mount option: suid (setuid programs on the share would run as their owner, "
         "root included)",
         "Mount-Optionen suid, dev, exec und defaults sind nicht erlaubt"},
        {"options", "ro, defaults",
         "forbidden mount option: defaults (it implies suid, dev and exec)",
         "Mount-Optionen suid, dev, exec und defaults sind nicht erlaubt"},
    };
    for (const Case& c : cases) {
        Json request = base;
        request[c.key] = c.value;
        Answer answer = call(http::Method::post, request);
        EXPECT_EQ(answer.status, 400) << c.key << ": " << answer.body;
        // An empty error means the text is not compared, as for the numeric server, where just the
        // status and the message are fixed.
        if (!c.error.empty()) {
            EXPECT_EQ(answer.body["error"], c.error) << c.key;
        }
        EXPECT_EQ(answer.body["message"], c.message) << c.key;
        EXPECT_FALSE(stdfs::exists(unitFile)) << c.key;
        EXPECT_FALSE(stdfs::exists(credentials)) << c.key;
    }
}

// Ordinary paths below top-level folders mount; a path that another user could swap, or that
// holds files the link would replace, is refused before anything changes.
TEST_F(BackupMountTest, BackupPathsBelowTopLevelFoldersMountAndUnsafeOnesAreRefused) {
    const Json nfs = {{"type", "nfs"}, {"server", "nas"}, {"share", "/b"}};
    // (The sandbox's / and /mnt are read-only: /srv and /opt stand for them.)
    for (const std::string path : {"/srv/backup", "/opt/backup"}) {
        cfg_.backupLocalPath = path;
        Answer mounted = call(http::Method::post, nfs);
        ASSERT_EQ(mounted.status, 200) << path << ": " << mounted.body;
        EXPECT_EQ(mounted.body["data"]["path"], path);
        EXPECT_EQ(mounted.body["data"]["mounted"], true) << path;
        EXPECT_EQ(stdfs::read_symlink(path), share);
        // Removal must come before the path changes: the handler works on the configured path, and
        // the next round would no longer name this link.
        EXPECT_EQ(call(http::Method::del).status, 200) << path;
        EXPECT_FALSE(stdfs::is_symlink(path)) << path;
    }
    EXPECT_EQ(test::modeOf("/srv"), 0755u);
    EXPECT_EQ(test::modeOf("/opt"), 0755u);

    // In a 0777 folder without the sticky bit any user can rename or replace entries, so a link
    // there could be swapped. The file in /srv/full stands for backups that a link would displace.
    shell("mkdir -p /srv/open /srv/full && chmod 0777 /srv/open && touch /srv/full/repo");
    struct Case {
        std::string path, error;
    } cases[] = {
        {"/srv/open/backup",
         "BACKUP_LOCAL_PATH /srv/open/backup: /srv/open is not a directory that only root can "
         "change"},
        {"/srv/full",
         "BACKUP_LOCAL_PATH /srv/full: holds files; the share is linked in its place, so move "
         "them first"},
        {"/var/lib/tamrel",
         "BACKUP_LOCAL_PATH /var/lib/tamrel: overlaps the agent's own folder "
         "/var/lib/tamrel/backup-mount"},
    };
    for (const Case& c : cases) {
        size_t before = test::systemctlCalls().size();
        cfg_.backupLocalPath = c.path;
        Answer refused = call(http::Method::post, nfs);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.body["error"], c.error);
        EXPECT_EQ(refused.body["message"], "BACKUP_LOCAL_PATH kann die Freigabe nicht aufnehmen");
        // Not a single systemctl call, so the path is checked before the handler starts on the
        // unit.
        EXPECT_EQ(test::callsSince(before), std::vector<std::string>{}) << c.path;
        EXPECT_FALSE(stdfs::exists(unitFile)) << c.path;
    }
    EXPECT_FALSE(stdfs::exists("/srv/open/backup"));
    EXPECT_TRUE(stdfs::exists("/srv/full/repo"));
}

TEST_F(BackupMountTest, AFreshHostIsNotMountedAndGetsItsPath) {
    cfg_.backupLocalPath = "/var/backups/fresh-mount";
    Answer removed = call(http::Method::del);
    EXPECT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.body["data"]["mounted"], false);
    // Takes away the folder if the DELETE left one, so the last check shows that the GET itself
    // creates it.
    stdfs::remove("/var/backups/fresh-mount");
    Answer status = call(http::Method::get);
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.body["data"]["path"], "/var/backups/fresh-mount");
    EXPECT_EQ(status.body["data"]["mounted"], false);
    // Without a mount there is no file system type to report, but free space is still given for
    // the folder at the backup path.
    EXPECT_FALSE(status.body["data"].contains("fs_type"));
    EXPECT_TRUE(status.body["data"].contains("free_bytes"));
    EXPECT_TRUE(stdfs::is_directory("/var/backups/fresh-mount"));
}

TEST_F(BackupMountTest, MissingClientToolsAreInstalled) {
    // /sbin is checked separately because it may not be in the PATH that lookPath searches.
    if (exec::lookPath("mount.cifs") || stdfs::exists("/sbin/mount.cifs")) {
        GTEST_SKIP() << "mount.cifs is installed here";
    }
    std::string log = "/run/sandbox/apt-get.log";
    // No username or password is sent: a CIFS share is accepted without a login.
    ASSERT_EQ(
        call(http::Method::post, {{"type", "cifs"}, {"server", "nas"}, {"share", "b"}}).status,
        200);
    EXPECT_THAT(fileText(log), ::testing::HasSubstr("install -y cifs-utils"));
    // The file names the package whose install is to fail. The second POST tries the install
    // again, as the sandbox's first one leaves no mount.cifs behind.
    shell("echo cifs-utils > /run/sandbox/apt-get.fail");
    Answer failed = call(http::Method::post, {{"type", "cifs"}, {"server", "nas"}, {"share", "b"}});
    stdfs::remove("/run/sandbox/apt-get.fail");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.body["message"], "Mount-Werkzeuge konnten nicht installiert werden");
    EXPECT_THAT(failed.body["error"].get<std::string>(),
                ::testing::StartsWith("install cifs-utils: "));
}

}  // namespace
}  // namespace tamrel::backup

// The legacy name migration at start on fixture trees of an earlier release: files move to their
// new names with the reloads of their services, profiles are renamed only when the real parser
// takes the new text, orphaned profiles go (customers' homes taken under the configured web
// root), leftovers are removed, and the legacy panel vhost is served under its new name after one
// start. The kernel's AppArmor list is a tmpfs the parser fake keeps.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/log/log.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/tamrel_naming.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs startup::RunTamrelNamingMigration on files laid out on a real file system and judges it by
// the files, log lines and service calls it leaves behind. A test builds its legacy layout first,
// notes how many systemctl calls exist where reloads matter, runs the migration through
// migrationLog and then compares. The host is shared between tests, so records of earlier runs are
// deleted before use, and mounts and started services are undone at the end. Where a step must not
// repeat, the migration runs again on its own result.
constexpr const char* kernelList = "/sys/kernel/security/apparmor/profiles";

// Sets the web root and leaves the other settings at their defaults. The profile test depends on
// this value, since it decides which customers count as having a home.
Config withWebRoot(const std::string& webRoot) {
    Config cfg;
    cfg.webRoot = webRoot;
    return cfg;
}

// The log lines one migration run writes, Debug included.
std::string migrationLog(const Config& cfg) {
    // Needed because the line about the cleared cache is logged at DEBUG; at info level the first
    // test would find no message.
    setMinLogLevel(LogLevel::debug);
    StdoutCapture out;
    startup::RunTamrelNamingMigration(cfg);
    // Ends the capture before the text is read, so that later output goes to the real stdout
    // again.
    out.restore();
    setMinLogLevel(LogLevel::info);
    return out.text();
}

// Picks the message texts out of JSON log lines without parsing them, so escapes stay as written.
std::vector<std::string> logMessages(const std::string& log) {
    std::vector<std::string> messages;
    for (size_t at = 0; (at = log.find("\"msg\":\"", at)) != std::string::npos;) {
        // Skips the seven characters of "msg":" with their quotes. In {"msg":"abc"} the key is
        // found at 1, the text starts at 8 and the next quote is at 11, which gives the three
        // characters abc.
        at += 7;
        messages.push_back(log.substr(at, log.find('"', at) - at));
    }
    return messages;
}

TEST(TamrelNaming, AMigratedHostOnlyClearsTheLegacyCache) {
    shell(
        "mkdir -p /var/cache/veltrax/screenshots && echo png "
        ">/var/cache/veltrax/screenshots/a.png");
    size_t before = systemctlCalls().size();
    // Taken after the fixture is built and before the run, so any change below /etc can only come
    // from the migration.
    auto state = hostState({"/etc"});

    const std::string log = migrationLog(withWebRoot("/var/www/customers"));

    // ElementsAre demands exactly this one message, so a step that logs on a host with nothing to
    // migrate fails here, even at DEBUG.
    EXPECT_THAT(logMessages(log), ElementsAre("tamrel naming: /var/cache/veltrax cleared"));
    EXPECT_THAT(log, HasSubstr(R"("level":"DEBUG")"));
    EXPECT_FALSE(exists("/var/cache/veltrax"));
    EXPECT_EQ(hostState({"/etc"}), state);
    EXPECT_THAT(callsSince(before), IsEmpty());
}

TEST(TamrelNaming, LegacyFilesMoveAndTheirServicesReload) {
    put("/etc/sudoers.d/veltrax-wg", "old\n", 0440);
    // Both names exist here: the new file must win with its content untouched, and the legacy one
    // must go instead of overwriting it.
    put("/etc/sudoers.d/tamrel-wg", "new\n", 0440);
    put("/etc/proftpd/conf.d/00-veltrax-chroot.conf", "DefaultRoot ~\n");
    put("/etc/cron.d/veltrax-cron-7", "* * * * * root true\n");
    shell("mkdir -p /etc/postgresql/16/main/conf.d");
    // Two server versions hold the same file name with different values, which shows that each
    // version's directory keeps its own text.
    put("/etc/postgresql/15/main/conf.d/99-veltrax-performance.conf", "work_mem = 8MB\n");
    put("/etc/postgresql/16/main/conf.d/99-veltrax-performance.conf", "work_mem = 16MB\n");
    // A legacy file that cannot be renamed (a mount point) stays for the next start.
    put("/etc/apt/apt.conf.d/51veltrax-auto-updates", "legacy\n");
    // The text differs from the file underneath, so the check after the unmount can tell which of
    // the two was moved.
    put("/tmp/busy", "mounted\n");
    shell("mount --bind /tmp/busy /etc/apt/apt.conf.d/51veltrax-auto-updates");
    // Step 14 takes links only.
    shell(
        "ln -sfn /usr/sbin/tamrel-agent /etc/systemd/system/veltrax-api.service && "
        "mkdir -p /etc/systemd/system/multi-user.target.wants && "
        "ln -sfn /nowhere /etc/systemd/system/multi-user.target.wants/veltrax-api.service");
    // A regular unit file under a legacy name, in contrast to the two links above; it has to
    // survive the run.
    put("/etc/systemd/system/veltrax-agent.service", "[Service]\nExecStart=/bin/true\n");
    size_t before = systemctlCalls().size();

    const std::string log = migrationLog(withWebRoot("/var/www/customers"));

    EXPECT_FALSE(exists("/etc/sudoers.d/veltrax-wg"));
    EXPECT_EQ(fileText("/etc/sudoers.d/tamrel-wg"), "new\n");
    EXPECT_EQ(fileText("/etc/proftpd/conf.d/00-tamrel-chroot.conf"), "DefaultRoot ~\n");
    EXPECT_EQ(fileText("/etc/cron.d/tamrel-cron-7"), "* * * * * root true\n");
    EXPECT_EQ(fileText("/etc/postgresql/15/main/conf.d/99-tamrel-performance.conf"),
              "work_mem = 8MB\n");
    EXPECT_EQ(fileText("/etc/postgresql/16/main/conf.d/99-tamrel-performance.conf"),
              "work_mem = 16MB\n");
    EXPECT_TRUE(exists("/etc/apt/apt.conf.d/51veltrax-auto-updates"));
    EXPECT_FALSE(exists("/etc/apt/apt.conf.d/51tamrel-auto-updates"));
    // The failed rename is only logged: the later steps still ran, as the removed unit links and
    // the daemon-reload below show.
    EXPECT_THAT(log, HasSubstr("tamrel naming: rename failed"));
    EXPECT_FALSE(exists("/etc/systemd/system/veltrax-api.service"));
    EXPECT_FALSE(exists("/etc/systemd/system/multi-user.target.wants/veltrax-api.service"));
    EXPECT_TRUE(exists("/etc/systemd/system/veltrax-agent.service"));
    // Order and number both count: one PostgreSQL reload for each of the two moved files, then
    // ProFTPD, and daemon-reload last for the removed unit links. The moved sudoers and cron files
    // cause no call.
    EXPECT_THAT(callsSince(before), ElementsAre("reload postgresql", "reload postgresql",
                                                "reload proftpd", "daemon-reload"));

    // With the mount gone the same rename can succeed, so the second run finishes what the first
    // had to leave.
    shell("umount /etc/apt/apt.conf.d/51veltrax-auto-updates");
    migrationLog(withWebRoot("/var/www/customers"));
    EXPECT_EQ(fileText("/etc/apt/apt.conf.d/51tamrel-auto-updates"), "legacy\n");
    shell("rm -rf /etc/postgresql/16 /etc/systemd/system/veltrax-agent.service");
}

TEST(TamrelNaming, ResidualPackageStatesDecideThePurge) {
    // In dpkg's notation "ii" is an installed package and "rc" a removed one whose configuration
    // files remain. Only the second may be purged.
    put("/run/sandbox/dpkg.states", "ii veltrax-sitedesk\n");
    // Drops calls recorded earlier, so that the empty text below speaks for this run alone.
    shell("rm -f /run/sandbox/dpkg.log");
    migrationLog(withWebRoot("/var/www/customers"));
    EXPECT_EQ(fileText("/run/sandbox/dpkg.log"), "");

    put("/run/sandbox/dpkg.states", "rc veltrax-sitedesk\n");
    put("/var/cache/apt/archives/veltrax-sitedesk_1.0_all.deb", "deb");
    migrationLog(withWebRoot("/var/www/customers"));
    EXPECT_THAT(fileText("/run/sandbox/dpkg.log"), HasSubstr("--purge veltrax-sitedesk"));
    // The downloaded archive of the legacy package goes in the same run as the purge.
    EXPECT_FALSE(exists("/var/cache/apt/archives/veltrax-sitedesk_1.0_all.deb"));
}

TEST(TamrelNaming, ProfilesAreRenamedWhenTheyLoadAndOrphansGo) {
    // A tmpfs lets the test write the profile list as an ordinary file; an existing mount is kept,
    // so a second one is not stacked on it.
    shell("mountpoint -q /sys/kernel/security || mount -t tmpfs tmpfs /sys/kernel/security");
    shell(
        "mkdir -p /sys/kernel/security/apparmor /srv/customers/u1 /srv/customers/u2 "
        "/var/www/customers/u3");
    // Derives the legacy text from the current builder by undoing the rename, so the fixture
    // follows later changes to the profile body.
    auto legacyProfile = [](const std::string& user) {
        std::string text = sites::BuildAppArmorProfile(user, "/srv/customers/" + user,
                                                       "/tmp/" + user, "8.2", "complain");
        size_t at = text.find("profile tamrel-" + user);
        // "profile tamrel-" has 15 characters, so for u1 the 17 characters of "profile tamrel-u1"
        // are replaced. If the builder no longer wrote that header, replace would throw and the
        // test would fail.
        text.replace(at, 15 + user.size(), "profile veltrax-" + user);
        // Without the tunables include, which the migration adds.
        at = text.find("#include <tunables/global>\n");
        // 27 is the length of the include line with its line break.
        if (at != std::string::npos) text.erase(at, 27);
        return text;
    };
    put("/etc/apparmor.d/veltrax-u1", legacyProfile("u1"));
    put("/etc/apparmor.d/veltrax-u2", legacyProfile("u2"));
    put(kernelList, "veltrax-u1 (complain)\nveltrax-u2 (complain)\n");
    // Makes the parser refuse u2's renamed profile while u1's still loads, so success and failure
    // meet in one run.
    put("/run/sandbox/apparmor_parser.fail", "tamrel-u2\n");
    // u3's home lies outside the configured web root, ghost has none at all.
    put("/etc/apparmor.d/tamrel-u3", "profile tamrel-u3 flags=(complain) {\n}\n");
    put("/etc/apparmor.d/tamrel-ghost", "profile tamrel-ghost flags=(complain) {\n}\n");
    shell("rm -f /run/sandbox/apparmor_parser.removed");

    // With /srv/customers as web root, u3's existing directory below /var/www/customers does not
    // count as a home.
    const std::string log = migrationLog(withWebRoot("/srv/customers"));

    EXPECT_FALSE(exists("/etc/apparmor.d/veltrax-u1"));
    const std::string renamed = fileText("/etc/apparmor.d/tamrel-u1");
    // Checks that the include was put back above the profile header, with a blank line between
    // them.
    EXPECT_THAT(renamed, HasSubstr("#include <tunables/global>\n\nprofile tamrel-u1 "));
    EXPECT_THAT(renamed, Not(HasSubstr("veltrax")));
    EXPECT_EQ(modeOf("/etc/apparmor.d/tamrel-u1"), 0600);
    // u2's new text does not load: its legacy profile stays in place and loaded.
    EXPECT_EQ(fileText("/etc/apparmor.d/veltrax-u2"), legacyProfile("u2"));
    EXPECT_FALSE(exists("/etc/apparmor.d/tamrel-u2"));
    EXPECT_THAT(log, HasSubstr("tamrel naming: apparmor load new failed"));
    // The kernel list must match the files: u1 is loaded under its new name only, and u2 is still
    // confined by its legacy profile.
    EXPECT_THAT(fileText(kernelList),
                AllOf(HasSubstr("tamrel-u1 (complain)"), HasSubstr("veltrax-u2 (complain)"),
                      Not(HasSubstr("veltrax-u1"))));
    EXPECT_FALSE(exists("/etc/apparmor.d/tamrel-u3"));
    EXPECT_FALSE(exists("/etc/apparmor.d/tamrel-ghost"));
    // Deleting a file does not unload its profile, so the parser must also have been asked to
    // remove the orphan and u1's old name.
    EXPECT_THAT(fileText("/run/sandbox/apparmor_parser.removed"),
                AllOf(HasSubstr("/etc/apparmor.d/tamrel-ghost\n"),
                      HasSubstr("/etc/apparmor.d/veltrax-u1\n")));
    shell(
        "rm -f /run/sandbox/apparmor_parser.fail /etc/apparmor.d/veltrax-u2 "
        "/etc/apparmor.d/tamrel-u1 && umount /sys/kernel/security");
}

TEST(TamrelNaming, TheLegacyPanelVhostIsServedUnderItsNewNameAfterOneStart) {
    // Leaves the panel as the only enabled vhost, so no other site can answer or make nginx refuse
    // the configuration.
    shell("rm -f /etc/nginx/sites-enabled/*");
    // The probe is answered by the configuration itself, so it works without any files below the
    // root, whose path the migration also rewrites.
    put("/etc/nginx/sites-available/veltrax-sitedesk",
        "server {\n    listen 127.0.0.1:8702;\n    root /usr/share/veltrax-sitedesk/ui;\n"
        "    location = /probe { return 200 \"panel\"; }\n}\n");
    shell(
        "ln -s /etc/nginx/sites-available/veltrax-sitedesk "
        "/etc/nginx/sites-enabled/veltrax-sitedesk && systemctl start nginx");
    // Counted after nginx was started, so the list below holds only what the two startup steps
    // asked for.
    size_t before = systemctlCalls().size();

    // The strict include runs earlier in the same start and adds ".conf" to the legacy names.
    startup::ensureNginxStrictInclude();
    // Finds veltrax-sitedesk.conf, not the bare name, and has to turn it into tamrel-sitedesk.conf
    // in both directories.
    migrationLog(withWebRoot("/var/www/customers"));

    // Reads the link's own target: a renamed link that still pointed at the legacy file would
    // dangle.
    EXPECT_EQ(runShell("readlink /etc/nginx/sites-enabled/tamrel-sitedesk.conf").output,
              "/etc/nginx/sites-available/tamrel-sitedesk.conf\n");
    EXPECT_THAT(fileText("/etc/nginx/sites-available/tamrel-sitedesk.conf"),
                HasSubstr("root /usr/share/tamrel/ui;"));
    EXPECT_THAT(runShell("ls /etc/nginx/sites-available /etc/nginx/sites-enabled").output,
                Not(HasSubstr("veltrax")));
    EXPECT_THAT(callsSince(before), Contains("reload nginx"));
    // nginx -T prints the configuration it reads from disk, file by file, which proves that the
    // renamed link is matched by the include. The request below then asks the running server.
    const std::string loaded = runShell("nginx -T 2>/dev/null").output;
    EXPECT_THAT(loaded,
                HasSubstr("# configuration file /etc/nginx/sites-enabled/tamrel-sitedesk.conf"));
    EXPECT_THAT(loaded, Not(HasSubstr("veltrax-sitedesk")));
    EXPECT_EQ(runShell("curl -s http://127.0.0.1:8702/probe").output, "panel");

    // Migrated: the next start changes nothing here.
    before = systemctlCalls().size();
    auto state = hostState({"/etc/nginx"});
    migrationLog(withWebRoot("/var/www/customers"));
    EXPECT_EQ(hostState({"/etc/nginx"}), state);
    // Without this a migrated host could reload nginx at every start even though its files stay
    // the same.
    EXPECT_THAT(callsSince(before), IsEmpty());
    shell("systemctl stop nginx");
}

}  // namespace
}  // namespace tamrel::test

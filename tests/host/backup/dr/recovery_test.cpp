// Disaster recovery round trips inside one sandbox: the panel state and a node state of a
// prepared host saved by the backup run into a local repository with Debian's own restic,
// the host emptied, and rebuilt through the recovery routes with real tar,
// useradd, chpasswd, PostgreSQL and MariaDB; the sandbox's systemctl records the stops and
// restarts.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/dr/recovery_handler.hpp"
#include "backup/repo_state.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "backup/targets/sftp_key.hpp"
#include "backup/targets/target_paths.hpp"
#include "core/background/background_threads.hpp"
#include "core/http/context.hpp"
#include "core/json/json.hpp"
#include "core/wait/wait_until.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/sites/site_log_migration.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/ssh_server.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* panelEnv = "/etc/tamrel/api.env";
constexpr const char* localPath = "/var/backups/dr-local";
constexpr const char* repoPassword = "dr-repo-pw";
constexpr const char* aliceHome = "/srv/customers/alice";

Config hostConfig() {
    Config cfg;
    cfg.panelHost = true;
    cfg.panelConfigPath = panelEnv;
    // Another root than the default one.
    cfg.webRoot = "/srv/customers";
    cfg.backupLocalPath = localPath;
    cfg.serverRoles = "standalone";
    return cfg;
}

std::pair<int, Json> call(void (backup::dr::RecoveryHandler::*method)(http::Context&) const,
                          const backup::dr::RecoveryHandler& handler, const Json& body) {
    FakeRequest source;
    source.bodyText = body.dump();
    http::Context ctx(http::Method::post, "/api/v1/recovery", source);
    (handler.*method)(ctx);
    return {ctx.status(), Json::parse(ctx.responseBody())};
}

// The state of the run once it has ended.
Json waitForEnd(const backup::dr::RecoveryHandler& handler) {
    Json answer;
    EXPECT_TRUE(wait::until(600s, [&] {
        answer = handler.progress->answer();
        return answer["state"]["phase"] != "running";
    }));
    return answer;
}

// The first backup into a repository starts its prune in the background, and the prune holds
// restic's exclusive lock, which a restore or a preview right after would meet. Waits until the
// repository has its prune stamp or prune error, as it has once that prune has ended.
void waitForItsPrune(const Config& cfg, const backup::RunBackupRequest& request) {
    backup::BackupHandler handler{.cfg = &cfg};
    auto key = backup::repoKey(handler.buildEnv(handler.repoURL(request), request));
    ASSERT_TRUE(key);
    const std::string dir = backup::pruneStateDir(cfg);
    EXPECT_TRUE(wait::until(600s, [&] {
        return std::filesystem::exists(backup::pruneStampFile(dir, *key)) ||
               std::filesystem::exists(backup::pruneErrorFile(dir, *key));
    }));
}

void saveState(const Config& cfg, bool node) {
    backup::BackupHandler backupHandler{.cfg = &cfg};
    backup::RunBackupRequest request;
    request.Scope = "full";
    request.Target = "local";
    request.ResticPassword = repoPassword;
    request.IncludePanelState = !node;
    request.IncludeNodeState = node;
    request.NodeServerID = node ? 3u : 0u;
    auto saved = backupHandler.runBackupCore({}, request);
    ASSERT_TRUE(saved) << saved.error().err.text();
    waitForItsPrune(cfg, request);
}

const Json localRequest = {{"target", "local"}, {"restic_password", repoPassword}};

class RecoveryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        startMariaDB();
        psqlSuperuser("CREATE ROLE panel LOGIN PASSWORD 'panel-pw'");
        psqlSuperuser("CREATE DATABASE sitedesk OWNER panel");
        psqlSuperuser(
            "CREATE TABLE customers (id int); INSERT INTO customers VALUES (1);"
            "ALTER TABLE customers OWNER TO panel",
            "sitedesk");
        mysqlRoot(
            "CREATE DATABASE shop; CREATE TABLE shop.items (name TEXT);"
            "INSERT INTO shop.items VALUES ('chair')");
        put(panelEnv, "DB_USER=panel\nDB_HOST=127.0.0.1\nDB_PASSWORD=panel-pw\nDB_NAME=sitedesk\n");
        put("/etc/nginx/conf.d/restored-marker.conf", "# marker\n");
        put("/var/lib/dovecot/marker", "dovecot\n");
        shell(std::string("mkdir -p /srv/customers && useradd -M -d ") + aliceHome +
              " -u 1600 -s /bin/bash alice && groupadd -g 1700 shared && usermod -g 1700 alice"
              " && echo 'alice:alice-pw' | chpasswd && mkdir -p " +
              aliceHome + " && chown alice " + aliceHome);
        aliceShadow = runShell("getent shadow alice | cut -d: -f2").output;
    }

    static inline std::string aliceShadow;
};

TEST_F(RecoveryTest, ListAndPreview) {
    Config cfg = hostConfig();
    saveState(cfg, false);
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    EXPECT_TRUE(handler.progress->answer()["log"].is_null());

    auto [listed, list] = call(&backup::dr::RecoveryHandler::ListSnapshots, handler, localRequest);
    ASSERT_EQ(listed, 200) << list;
    ASSERT_GE(list["data"].size(), 1u);
    EXPECT_THAT(list["data"][0]["paths"][0].get<std::string>(), HasSubstr("tamrel-panel-state-"));

    auto [previewed, preview] = call(&backup::dr::RecoveryHandler::Preview, handler, localRequest);
    ASSERT_EQ(previewed, 200) << preview;
    EXPECT_EQ(preview["data"]["agent_version"], "agent");
    EXPECT_EQ(preview["data"]["customer_count"], 1);

    // A snapshot of something else previews as missing metadata.
    shell(std::string("mkdir -p /run/other && echo x >/run/other/f && RESTIC_PASSWORD=") +
          repoPassword + " restic -r " + localPath + "/_panel backup /run/other >/dev/null");
    auto [missing, missingBody] =
        call(&backup::dr::RecoveryHandler::Preview, handler, localRequest);
    EXPECT_EQ(missing, 404) << missingBody;
    EXPECT_EQ(missingBody["error"], "panel-meta.json not in snapshot");

    Json wrongPassword = localRequest;
    wrongPassword["restic_password"] = "wrong";
    auto [refused, refusedBody] =
        call(&backup::dr::RecoveryHandler::ListSnapshots, handler, wrongPassword);
    EXPECT_EQ(refused, 500);
    EXPECT_THAT(refusedBody["message"].get<std::string>(),
                StartsWith("Snapshots konnten nicht aufgelistet werden"));
}

TEST_F(RecoveryTest, PanelRestoreRebuildsTheEmptiedHost) {
    Config cfg = hostConfig();
    saveState(cfg, false);
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    // A customer's home under WEB_ROOT makes the host not empty.
    auto [started, startedBody] =
        call(&backup::dr::RecoveryHandler::RestorePanel, handler, localRequest);
    ASSERT_EQ(started, 202) << startedBody;
    Json refused = waitForEnd(handler);
    EXPECT_EQ(refused["state"]["phase"], "failed");
    EXPECT_EQ(refused["state"]["error_message"],
              "empty-check: /srv/customers is not empty (1 entries) — pass force=true to "
              "override");

    // Without the home, the panel's own database (DB_NAME) still holds a customer.
    shell(std::string("rm -rf ") + aliceHome);
    auto [second, secondBody] =
        call(&backup::dr::RecoveryHandler::RestorePanel, handler, localRequest);
    ASSERT_EQ(second, 202) << secondBody;
    EXPECT_EQ(waitForEnd(handler)["state"]["error_message"],
              "empty-check: sitedesk database already has customers — pass force=true to "
              "override");

    // Empty the host.
    shell(
        "userdel alice && groupdel shared && rm -rf /etc/nginx/conf.d/restored-marker.conf "
        "/var/lib/dovecot/marker && mysql -e 'DROP DATABASE shop' && sudo -u postgres psql -qc "
        "'DROP DATABASE sitedesk'");
    size_t callsBefore = systemctlCalls().size();
    auto [again, againBody] =
        call(&backup::dr::RecoveryHandler::RestorePanel, handler, localRequest);
    ASSERT_EQ(again, 202) << againBody;
    auto [busy, busyBody] =
        call(&backup::dr::RecoveryHandler::RestoreNode, handler,
             Json{{"target", "local"}, {"restic_password", repoPassword}, {"node_server_id", 3}});
    EXPECT_EQ(busy, 409) << busyBody;
    Json done = waitForEnd(handler);
    ASSERT_EQ(done["state"]["phase"], "done") << done;
    EXPECT_EQ(done["state"]["step_index"], 10);
    std::vector<std::string> lines;
    for (const Json& l : done["log"]) lines.push_back(l.get<std::string>().substr(9));
    EXPECT_THAT(lines, Contains("step 7/10: PostgreSQL wiederherstellen"));
    EXPECT_THAT(lines, Contains("restored 1 linux users"));
    EXPECT_THAT(lines, Contains("postgres: pg_dumpall restored"));
    EXPECT_THAT(lines, Contains("mariadb: --all-databases restored"));
    EXPECT_EQ(lines.back(), "recovery completed successfully");

    EXPECT_EQ(runShell("id -u alice; id -g alice; getent group shared | cut -d: -f3").output,
              "1600\n1700\n1700\n");
    EXPECT_EQ(runShell("getent shadow alice | cut -d: -f2").output, aliceShadow);
    EXPECT_EQ(ownerOf(aliceHome), 1600u);
    EXPECT_EQ(runShell("ls /tmp | grep -E '^tamrel-node-recovery-' || true").output, "");
    EXPECT_EQ(fileText("/etc/nginx/conf.d/restored-marker.conf"), "# marker\n");
    EXPECT_EQ(fileText("/var/lib/dovecot/marker"), "dovecot\n");
    EXPECT_EQ(psqlSuperuser("SELECT count(*) FROM customers", "sitedesk"), "1\n");
    EXPECT_EQ(mysqlRoot("SELECT name FROM shop.items"), "chair\n");
    EXPECT_THAT(callsSince(callsBefore),
                ElementsAreArray<std::string>(
                    {"stop nginx", "stop postfix", "stop dovecot", "stop proftpd", "stop fail2ban",
                     "stop rspamd", "stop pdns", "stop unbound", "restart mariadb",
                     "restart postgresql", "restart rspamd", "restart dovecot", "restart postfix",
                     "restart pdns", "restart unbound", "restart proftpd", "restart nginx",
                     "restart fail2ban", "restart tamrel-api"}));
    EXPECT_EQ(runShell("ls /tmp | grep -E '^tamrel-(recovery|panel-state)-' || true").output, "");
}

TEST_F(RecoveryTest, FallbackDumpGoesIntoThePanelsDatabase) {
    // pg_dumpall fails while the state is saved, so only the panel database is kept.
    put("/run/failing-sudo/sudo", "#!/bin/sh\nexit 1\n");
    ::chmod("/run/failing-sudo/sudo", 0755);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/run/failing-sudo:" + path).c_str(), 1);
    Config cfg = hostConfig();
    saveState(cfg, false);
    ::setenv("PATH", path.c_str(), 1);

    psqlSuperuser("DROP DATABASE sitedesk");
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    Json forced = localRequest;
    forced["force"] = true;
    auto [started, startedBody] = call(&backup::dr::RecoveryHandler::RestorePanel, handler, forced);
    ASSERT_EQ(started, 202) << startedBody;
    Json done = waitForEnd(handler);
    ASSERT_EQ(done["state"]["phase"], "done") << done;
    EXPECT_THAT(done["log"].dump(), HasSubstr("postgres: panel-db restored (fallback)"));
    EXPECT_EQ(psqlSuperuser("SELECT count(*) FROM customers", "sitedesk"), "1\n");
    EXPECT_EQ(psqlSuperuser("SELECT count(*) FROM pg_database WHERE datname='tamrel_sitedesk'"),
              "0\n");
}

// A repository saved over SFTP is read through the address of either remote target, with the
// key and host block the backup left for root's SSH client.
TEST_F(RecoveryTest, SFTPAndFTPAddressesReachTheRepository) {
    int port = freePort();
    startSSHServer("dr", {port});
    ASSERT_TRUE(backup::ensureSFTPBackupKey());
    addSSHLogin("druser", "pw", {backup::sftpPublicKeyPath});
    Config cfg = hostConfig();
    backup::BackupHandler backupHandler{.cfg = &cfg};
    backup::RunBackupRequest request;
    request.Scope = "full";
    request.Target = "sftp";
    request.SFTPHost = "127.0.0.1";
    request.SFTPPort = std::to_string(port);
    request.SFTPUser = "druser";
    request.SFTPPath = "bk";
    request.ResticPassword = repoPassword;
    request.IncludePanelState = true;
    auto saved = backupHandler.runBackupCore({}, request);
    ASSERT_TRUE(saved) << saved.error().err.text();
    waitForItsPrune(cfg, request);
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    for (const char* target : {"sftp", "ftp"}) {
        Json remote = {{"target", target},        {"restic_password", repoPassword},
                       {"ftp_host", "127.0.0.1"}, {"ftp_port", std::to_string(port)},
                       {"ftp_user", "druser"},    {"ftp_path", "/bk/"}};
        auto [listed, list] = call(&backup::dr::RecoveryHandler::ListSnapshots, handler, remote);
        ASSERT_EQ(listed, 200) << target << ": " << list;
        EXPECT_EQ(list["data"].size(), 1u) << target;
        auto [previewed, preview] = call(&backup::dr::RecoveryHandler::Preview, handler, remote);
        EXPECT_EQ(previewed, 200) << target << ": " << preview;
        EXPECT_EQ(preview["data"]["agent_version"], "agent") << target;
    }
}

TEST_F(RecoveryTest, NodeRestore) {
    Config cfg = hostConfig();
    cfg.serverRoles = "web, mail_storage";
    saveState(cfg, true);
    shell(std::string("userdel alice && rm -rf /var/lib/dovecot/marker ") + aliceHome);
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    Json node = localRequest;
    node["node_server_id"] = 3;
    auto [started, startedBody] = call(&backup::dr::RecoveryHandler::RestoreNode, handler, node);
    ASSERT_EQ(started, 202) << startedBody;
    EXPECT_EQ(startedBody["message"], "Node-Wiederherstellung gestartet");
    Json done = waitForEnd(handler);
    ASSERT_EQ(done["state"]["phase"], "done") << done;
    EXPECT_EQ(done["state"]["step_total"], 6);
    EXPECT_EQ(fileText("/var/lib/dovecot/marker"), "dovecot\n");
    EXPECT_EQ(runShell("id -u alice").output, "1600\n");
    EXPECT_EQ(ownerOf(aliceHome), 1600u);

    // The panel's repository holds no node state.
    node["node_server_id"] = 9;
    auto [other, otherBody] = call(&backup::dr::RecoveryHandler::RestoreNode, handler, node);
    ASSERT_EQ(other, 202) << otherBody;
    Json failed = waitForEnd(handler);
    EXPECT_EQ(failed["state"]["phase"], "failed");
    EXPECT_EQ(failed["state"]["step_index"], 1);
    EXPECT_THAT(failed["state"]["error_message"].get<std::string>(), StartsWith("restore: "));
    background::stopAll();
}

// A node state made up to escape: archives with members outside their directory or written
// through a link, and accounts that are no customers'. Nothing of it lands outside its place.
TEST_F(RecoveryTest, CraftedStateStaysBeneathItsDestinations) {
    const std::string dir = "/run/crafted/tamrel-node-state-1";
    shell("mkdir -p " + dir + "/system-config " + dir + "/network");
    shell("cd " + dir + R"(/system-config && python3 - <<'PY'
import io, tarfile
def add(t, name, data=b"x\n", link=None):
    info = tarfile.TarInfo(name)
    if link:
        info.type, info.linkname = tarfile.SYMTYPE, link
        t.addfile(info)
    else:
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with tarfile.open("nginx.tar.gz", "w:gz") as t:
    add(t, "nginx/crafted.conf")
    add(t, "crafted-outside")
with tarfile.open("cron.tar.gz", "w:gz") as t:
    add(t, "cron.d/escape", link="/root")
    add(t, "cron.d/escape/pwned")
PY)");
    put(dir + "/uid-map.json",
        R"([{"name":"-oroot","uid":1801,"gid":1801,"home":"/srv/customers/a","shell":"/bin/sh"},
            {"name":"rooty","uid":0,"gid":0,"home":"/srv/customers/rooty","shell":"/bin/sh"},
            {"name":"etcuser","uid":1802,"gid":1802,"home":"/etc/etcuser","shell":"/bin/sh"},
            {"name":"climber","uid":1803,"gid":1803,"home":"/srv/customers/../../etc/x",
             "shell":"/bin/sh"},
            {"name":"lined","uid":1804,"gid":1804,"home":"/srv/customers/lined",
             "shell":"/bin/sh","password_hash":"x\nroot:$6$evil"}])");
    shell(std::string("export RESTIC_PASSWORD=") + repoPassword + " && restic -r " + localPath +
          "/_node_8 init >/dev/null && restic -r " + localPath + "/_node_8 backup " + dir +
          " >/dev/null");
    const std::string rootShadow = runShell("getent shadow root").output;

    Config cfg = hostConfig();
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    Json node = localRequest;
    node["node_server_id"] = 8;
    auto [started, startedBody] = call(&backup::dr::RecoveryHandler::RestoreNode, handler, node);
    ASSERT_EQ(started, 202) << startedBody;
    Json done = waitForEnd(handler);
    ASSERT_EQ(done["state"]["phase"], "done") << done;
    for (const char* path : {"/etc/nginx/crafted.conf", "/etc/crafted-outside", "/root/pwned",
                             "/etc/etcuser", "/etc/x", "/srv/customers/rooty"}) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    for (const char* user : {"-oroot", "rooty", "etcuser", "climber", "lined"}) {
        EXPECT_NE(runShell(std::string("id -u -- ") + user).status, 0) << user;
    }
    EXPECT_EQ(runShell("getent shadow root").output, rootShadow);
    EXPECT_THAT(done["log"].dump(), HasSubstr("skipped account"));
    background::stopAll();
}

// A node state from before the repairs: a vhost writing its logs into the customer's home, where
// the customer linked the access log to /etc, saved directives that pass to Rspamd's controller,
// and Rspamd's package settings that let any local account use it. The recovery repairs them
// before it starts nginx and Rspamd again; the customer's valid directives stay.
TEST_F(RecoveryTest, OldNodeStateIsRepairedBeforeTheServicesStart) {
    backup::setRestoreRepairs({.migrateSiteLogs = startup::migrateSiteLogs,
                               .strictSitesInclude = startup::ensureNginxStrictInclude});
    shell(
        "mkdir -p /var/www/customers && useradd -M -d /var/www/customers/dora dora && install -d "
        "-o dora -g www-data -m 0710 "
        "/var/www/customers/dora && install -d -o dora -g dora /var/www/customers/dora/public_html "
        "/var/www/customers/dora/logs && rm -f /etc/rspamd/override.d/worker-controller.inc");
    const std::string dir = "/run/old-node/tamrel-node-state-1";
    shell("mkdir -p " + dir + "/system-config " + dir + "/network");
    shell("cd " + dir + R"(/system-config && python3 - <<'PY'
import io, tarfile
def add(t, name, text):
    data = text.encode()
    info = tarfile.TarInfo(name)
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
with tarfile.open("nginx.tar.gz", "w:gz") as t:
    add(t, "nginx/sites-enabled/dora-dora.test.conf",
        "# Managed by tamrel Sitedesk \u2014 site dora.test of dora; do not edit\n"
        "server {\n    listen 80;\n    server_name dora.test;\n"
        "    root /var/www/customers/dora/public_html;\n"
        "    access_log /var/www/customers/dora/logs/dora.test.access.log;\n"
        "    error_log /var/www/customers/dora/logs/dora.test.error.log;\n"
        "    include /etc/nginx/custom.d/dora.conf;\n}\n")
    add(t, "nginx/custom.d/dora.conf", "add_header X-Dora 1;\n")
    add(t, "nginx/custom.d/erin.conf", "location /s/ { proxy_pass http://127.0.0.1:11334/; }\n")
with tarfile.open("rspamd.tar.gz", "w:gz") as t:
    add(t, "rspamd/override.d/worker-controller.inc",
        "count = 1;\nsecure_ip = \"127.0.0.1\";\nsecure_ip = \"::1\";\n")
PY)");
    shell(std::string("export RESTIC_PASSWORD=") + repoPassword + " && restic -r " + localPath +
          "/_node_5 init >/dev/null && restic -r " + localPath + "/_node_5 backup " + dir +
          " >/dev/null");
    shell(
        "runuser -u dora -- ln -s /etc/planted-by-log "
        "/var/www/customers/dora/logs/dora.test.access.log");

    Config cfg = hostConfig();
    cfg.nginxConfigDir = "/etc/nginx/sites-enabled";
    // The earlier layout's logs lie below the fixed customer root.
    cfg.webRoot = "/var/www/customers";
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    Json node = localRequest;
    node["node_server_id"] = 5;
    const size_t callsBefore = systemctlCalls().size();
    auto [started, startedBody] = call(&backup::dr::RecoveryHandler::RestoreNode, handler, node);
    ASSERT_EQ(started, 202) << startedBody;
    Json done = waitForEnd(handler);
    ASSERT_EQ(done["state"]["phase"], "done") << done;

    EXPECT_THAT(callsSince(callsBefore), Contains("restart nginx"));
    EXPECT_EQ(runShell("systemctl is-active nginx").output, "active\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("/etc/planted-by-log")));
    const std::string vhost = fileText("/etc/nginx/sites-enabled/dora-dora.test.conf");
    EXPECT_THAT(vhost, HasSubstr("access_log /var/log/tamrel-sites/dora/dora.test.access.log;"));
    EXPECT_THAT(vhost, Not(HasSubstr("/var/www/customers/dora/logs")));
    EXPECT_EQ(fileText("/etc/nginx/custom.d/dora.conf"), "add_header X-Dora 1;\n");
    EXPECT_EQ(fileText("/etc/nginx/custom.d/erin.conf"), "");
    EXPECT_EQ(runShell("ls /etc/nginx/custom.d | grep -c '^erin.conf.refused-'").output, "1\n");
    EXPECT_THAT(fileText("/etc/rspamd/override.d/worker-controller.inc"),
                AllOf(HasSubstr("bind_socket = \"/run/rspamd/controller.sock mode=0600\";"),
                      Not(HasSubstr("secure_ip"))));
    shell("systemctl stop nginx");
    backup::setRestoreRepairs({});
    background::stopAll();
}

TEST_F(RecoveryTest, ARestoreThatStopsAtPostgreSQLStartsTheStoppedServicesAgain) {
    Config cfg = hostConfig();
    saveState(cfg, false);
    // psql cannot run: the restore ends at its step 7, after the services were stopped.
    put("/run/failing-sudo/sudo", "#!/bin/sh\nexit 1\n");
    ::chmod("/run/failing-sudo/sudo", 0755);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/run/failing-sudo:" + path).c_str(), 1);
    size_t callsBefore = systemctlCalls().size();
    backup::dr::RecoveryHandler handler{.cfg = &cfg};
    Json forced = localRequest;
    forced["force"] = true;
    auto [started, startedBody] = call(&backup::dr::RecoveryHandler::RestorePanel, handler, forced);
    ASSERT_EQ(started, 202) << startedBody;
    Json failed = waitForEnd(handler);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(failed["state"]["phase"], "failed") << failed;
    EXPECT_EQ(failed["state"]["step_index"], 7) << failed;
    EXPECT_THAT(callsSince(callsBefore),
                ::testing::IsSupersetOf({"stop nginx", "start nginx", "start postfix",
                                         "start dovecot", "start proftpd", "start fail2ban",
                                         "start rspamd", "start pdns", "start unbound"}));
}

}  // namespace
}  // namespace tamrel::test

// The state archives on a prepared host: the panel host's collection with real PostgreSQL,
// MariaDB and PowerDNS's sqlite3 database, the node's collection by its roles, and the backup
// route saving either archive with Debian's own restic into a local
// repository.

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/state/collect_state.hpp"
#include "core/http/context.hpp"
#include "core/json/json.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// Collects panel and node state on a host with real databases, inspects the resulting directory
// file by file, then drives the backup route that saves such a directory with restic. The suite
// setup starts the servers and plants the rows, accounts and config files whose traces the tests
// look for, and hostConfig() points the collectors at them. The collectors hand back an object
// whose path() the tests read, or an error. Failures are provoked through programs put first on
// PATH, a tiny file system and a stopped MariaDB. The host is shared, so changes a test makes stay
// visible to those after it.
constexpr const char* panelEnv = "/etc/tamrel/api.env";
constexpr const char* panelPassword = "Panel-DB-Secret-71";
constexpr const char* rootPassword = "Maria-Root-Secret-53";
constexpr const char* localPath = "/var/backups/state-local";

// The names of a directory's entries, sorted.
std::vector<std::string> entries(const std::string& dir) {
    // With the error code passed in, a directory that cannot be opened gives an empty list instead
    // of an exception, and the comparison in the test then fails with a readable message.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename());
    }
    std::ranges::sort(names);
    return names;
}

// Looks at the whole of /tmp, not just at the current run, so a directory left by an earlier test
// shows up as well. grep exits with 1 when nothing matches; "|| true" turns that into a plain
// empty output, which is the result the tests want.
std::string leftStateDirs() {
    return runShell("ls /tmp | grep -E '^tamrel-(panel|node)-state-|^tamrel-mysql-' || true")
        .output;
}

// The baseline of the tests: a panel host with the standalone role. A test changes single fields
// of its own copy to reach a refusal or another role.
Config hostConfig() {
    Config cfg;
    cfg.panelHost = true;
    cfg.panelConfigPath = panelEnv;
    cfg.webRoot = "/var/www/customers";
    cfg.mariadbRootPass = rootPassword;
    cfg.backupLocalPath = localPath;
    cfg.serverRoles = "standalone";
    return cfg;
}

// The setup runs once for the suite, so the tests share the servers, accounts and files. Several
// expectations are exact counts of what is planted here; another account below the web root or
// another row in customers or databases changes them.
class StateArchiveTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        startMariaDB();
        // Root logs in through the socket or with the password the option file carries.
        mysqlRoot(fmt::format(
            "ALTER USER root@localhost IDENTIFIED VIA unix_socket OR mysql_native_password "
            "USING PASSWORD('{}'); CREATE DATABASE shop; CREATE USER shopuser@localhost "
            "IDENTIFIED BY 'x'; GRANT SELECT ON shop.* TO shopuser@localhost",
            rootPassword));
        // The role has to exist before the database that names it as owner.
        psqlSuperuser(fmt::format("CREATE ROLE panel LOGIN PASSWORD '{}'", panelPassword));
        psqlSuperuser("CREATE DATABASE sitedesk OWNER panel");
        // Two customers and one database give the counts expected in panel-meta.json. The tables
        // are handed to panel because the superuser creates them, while the panel's own login has
        // to read and dump them.
        psqlSuperuser(
            "CREATE TABLE customers (id int); INSERT INTO customers VALUES (1), (2);"
            "CREATE TABLE databases (id int); INSERT INTO databases VALUES (7);"
            "ALTER TABLE customers OWNER TO panel; ALTER TABLE databases OWNER TO panel",
            "sitedesk");
        // Mixes a comment with bare, double-quoted and single-quoted values, so the reader of this
        // file has to cope with all of them. DB_PORT is left out; the psql call recorded in a
        // later test shows 5432 in its place.
        put(panelEnv, fmt::format("# panel\nDB_USER=panel\nDB_HOST=127.0.0.1\n"
                                  "DB_PASSWORD=\"{}\"\nDB_NAME='sitedesk'\n",
                                  panelPassword));
        put("/etc/tamrel-agent/agent.env", "AGENT_TOKEN=t\n");
        // Names the sqlite3 file filled just below, whose zone must turn up in powerdns-db.sql.
        put("/etc/powerdns/pdns.conf",
            "launch=gsqlite3\ngsqlite3-database=/var/lib/powerdns/pdns.sqlite3\n");
        // The old file goes first, since loading the schema a second time would fail on tables
        // that exist.
        shell(
            "mkdir -p /var/lib/powerdns && rm -f /var/lib/powerdns/pdns.sqlite3 && sqlite3 "
            "/var/lib/powerdns/pdns.sqlite3 "
            "</usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql && sqlite3 "
            "/var/lib/powerdns/pdns.sqlite3 \"INSERT INTO domains (name, type) VALUES "
            "('zone.test', 'NATIVE')\"");
        put("/etc/nftables.conf", "flush ruleset\n");
        put("/etc/rspamd/local.d/x.conf", "x\n");
        put("/var/lib/rspamd/bayes", "x\n");
        // Unbound keeps its data directory but loses its configuration. That sets
        // unbound-lib.tar.gz apart from unbound.tar.gz and makes has_unbound false.
        std::filesystem::remove_all("/etc/unbound");
        put("/var/lib/unbound/root.key", "x\n");
        // Only alice belongs in the user map. sysacct has its home below the web root but is a
        // system account, and outsider has an ordinary uid but lives elsewhere, so either
        // condition alone would let one of them in. chpasswd gives alice a real hash to record.
        shell(
            "useradd -m -d /var/www/customers/alice -u 1500 alice && echo 'alice:pw' | chpasswd"
            " && useradd -r -M -d /var/www/customers/sysacct sysacct"
            " && useradd -M -d /home/outsider -u 1501 outsider");
    }
};

TEST_F(StateArchiveTest, PanelStateHoldsTheLayout) {
    Config cfg = hostConfig();
    auto dir = backup::state::CollectPanelState(cfg, {});
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string root = dir->path();
    EXPECT_THAT(std::filesystem::path(root).filename().string(),
                ::testing::StartsWith("tamrel-panel-state-"));
    EXPECT_EQ(modeOf(root), 0700u);
    // A superset check, because the collection may hold further files that depend on the host.
    EXPECT_THAT(entries(root),
                IsSupersetOf({"group-map.json", "mariadb-all.sql", "mariadb-grants.sql", "network",
                              "panel-config", "panel-meta.json", "postgres-all.sql",
                              "powerdns-db.sql", "system-config", "uid-map.json"}));
    // An .error file stands for a step that failed, and panel-db.sql for the fallback after a
    // failed full dump. On a healthy host none of them may appear. Roundcube was never set up, so
    // its dump is missing too.
    for (const char* absent : {"panel-db.sql", "postgres-all.error", "mariadb-system.error",
                               "mariadb-grants.error", "uid-map.error", "roundcube-db.sql"}) {
        EXPECT_FALSE(std::filesystem::exists(root + "/" + absent)) << absent;
    }
    // Root's alone, whatever the file.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Directories need the execute bit to be entered, hence 0700 against 0600 for files.
        mode_t want = e.is_directory() ? 0700u : 0600u;
        if (e.path().extension() == ".gz") continue;  // as tar makes them, inside 0700
        EXPECT_EQ(modeOf(e.path()), want) << e.path();
        EXPECT_THAT(fileText(e.path()), Not(HasSubstr(rootPassword))) << e.path();
    }
    EXPECT_THAT(fileText(root + "/postgres-all.sql"), HasSubstr("CREATE DATABASE sitedesk"));
    EXPECT_THAT(fileText(root + "/mariadb-all.sql"), HasSubstr("CREATE DATABASE"));
    std::string grants = fileText(root + "/mariadb-grants.sql");
    // The whole line is compared, with its semicolon and newline, because the file is meant to be
    // replayed as SQL. Root's own grants are left out, and the closing FLUSH PRIVILEGES is the
    // last statement.
    EXPECT_THAT(grants, HasSubstr("GRANT SELECT ON `shop`.* TO `shopuser`@`localhost`;\n"));
    EXPECT_THAT(grants, Not(HasSubstr("`root`")));
    EXPECT_TRUE(grants.ends_with("FLUSH PRIVILEGES;\n"));
    EXPECT_THAT(fileText(root + "/powerdns-db.sql"), HasSubstr("zone.test"));

    Json users = Json::parse(fileText(root + "/uid-map.json"));
    ASSERT_EQ(users.size(), 1u) << users;
    EXPECT_EQ(users[0]["name"], "alice");
    EXPECT_EQ(users[0]["uid"], 1500);
    EXPECT_THAT(users[0]["password_hash"].get<std::string>(), ::testing::StartsWith("$"));
    // The group map holds just alice's own group. Its gid is taken from her user entry, since
    // useradd picks the number and the test cannot know it beforehand.
    Json groups = Json::parse(fileText(root + "/group-map.json"));
    EXPECT_EQ(groups, Json::parse(fmt::format(R"([{{"name":"alice","gid":{}}}])",
                                              users[0]["gid"].get<int>())));

    Json meta = Json::parse(fileText(root + "/panel-meta.json"));
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this also checks that the keys are written in a
    // fixed order and read back in it.
    for (const auto& [k, v] : meta.items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("hostname", "ip_addresses", "os_release", "postgres_version",
                                  "mariadb_version", "panel_version", "agent_version",
                                  "backup_time", "customer_count", "database_count", "has_unbound",
                                  "has_powerdns", "has_roundcube"));
    EXPECT_EQ(meta["customer_count"], 2);
    EXPECT_EQ(meta["database_count"], 1);
    // The panel collection writes the word "agent" here, while the node collection below leaves
    // the field empty.
    EXPECT_EQ(meta["agent_version"], "agent");
    EXPECT_EQ(meta["has_powerdns"], true);
    EXPECT_EQ(meta["has_unbound"], false);
    EXPECT_EQ(meta["os_release"]["ID"], "debian");
    EXPECT_THAT(meta["postgres_version"].get<std::string>(), HasSubstr("15"));

    // Only the archives named here are required; others may lie beside them.
    std::set<std::string> system;
    for (const std::string& name : entries(root + "/system-config")) system.insert(name);
    for (const char* want : {"nginx.tar.gz", "postfix.tar.gz", "powerdns.tar.gz",
                             "powerdns-lib.tar.gz", "rspamd.tar.gz", "rspamd-bayes.tar.gz",
                             "unbound-lib.tar.gz", "php-8.2.tar.gz", "nftables.conf"}) {
        EXPECT_TRUE(system.contains(want)) << want;
    }
    EXPECT_FALSE(system.contains("unbound.tar.gz"));
    // ElementsAre depends on the order, which entries() fixes by sorting.
    EXPECT_THAT(entries(root + "/panel-config"),
                ElementsAre("etc-tamrel-agent.tar.gz", "etc-tamrel-sitedesk.tar.gz"));
    EXPECT_THAT(entries(root + "/network"), IsSupersetOf({"hostname", "hosts", "resolv.conf"}));

    // Unpacked into the parent of its source, an archive recreates the tree.
    shell("mkdir -p /run/unpack/etc /run/unpack/php && tar -xzf " + root +
          "/system-config/nginx.tar.gz -C /run/unpack/etc && tar -xzf " + root +
          "/system-config/php-8.2.tar.gz -C /run/unpack/php");
    // diff -r exits with 0 only if both trees have the same names and contents. The PHP archive
    // has fpm as its top directory, so it is unpacked into a directory that stands for
    // /etc/php/8.2.
    EXPECT_EQ(runShell("diff -r /etc/nginx /run/unpack/etc/nginx && diff -r /etc/php/8.2/fpm "
                       "/run/unpack/php/fpm")
                  .status,
              0);
}

// Both refusals are errors of the whole collection, unlike a failed dump, which only leaves an
// .error file. A host that is not the panel is turned away, and so is one whose panel
// configuration cannot be read.
TEST_F(StateArchiveTest, PanelStateRefusalsLeaveNoDirectory) {
    Config notPanel = hostConfig();
    notPanel.panelHost = false;
    auto refused = backup::state::CollectPanelState(notPanel, {});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), HasSubstr("must run on the panel host"));

    Config noEnv = hostConfig();
    noEnv.panelConfigPath = "/etc/tamrel/missing.env";
    auto missing = backup::state::CollectPanelState(noEnv, {});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().text(),
                ::testing::StartsWith("panel-db: read /etc/tamrel/missing.env: "));
    EXPECT_EQ(leftStateDirs(), "");
}

TEST_F(StateArchiveTest, FailedFullDumpFallsBackToThePanelDatabase) {
    // sudo fails, so pg_dumpall as postgres does; the fallback logs in as the panel.
    put("/run/failing-sudo/sudo", "#!/bin/sh\necho 'sudo: denied' >&2\nexit 1\n");
    ::chmod("/run/failing-sudo/sudo", 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned. PATH is put
    // back before the first assertion, so a failing check cannot leave the broken sudo in place
    // for later tests.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/run/failing-sudo:" + path).c_str(), 1);
    Config cfg = hostConfig();
    auto dir = backup::state::CollectPanelState(cfg, {});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string root = dir->path();
    EXPECT_FALSE(std::filesystem::exists(root + "/postgres-all.sql"));
    // The file records the command, its exit status and what it wrote to stderr, in that order.
    EXPECT_EQ(fileText(root + "/postgres-all.error"),
              "sudo -u postgres pg_dumpall: exit status 1: sudo: denied\n");
    EXPECT_THAT(fileText(root + "/panel-db.sql"), HasSubstr("CREATE TABLE public.customers"));
}

// Cron, letsencrypt and nftables are collected whatever the roles are; mail and dns roles add
// their own services to them. The lists are exact, so an archive that belongs to another role
// fails the case.
TEST_F(StateArchiveTest, NodeStateFollowsTheRoles) {
    struct Case {
        const char* roles;
        std::vector<std::string> system;
        bool userMaps;
    } cases[] = {
        {"mail_gateway, mail_storage",
         {"cron.tar.gz", "dovecot-lib.tar.gz", "dovecot.tar.gz", "letsencrypt.tar.gz",
          "nftables.conf", "postfix.tar.gz", "rspamd-bayes.tar.gz", "rspamd.tar.gz"},
         false},
        // Names are compared exactly.
        {"Web", {"cron.tar.gz", "letsencrypt.tar.gz", "nftables.conf"}, false},
        {"dns",
         {"cron.tar.gz", "letsencrypt.tar.gz", "nftables.conf", "powerdns-lib.tar.gz",
          "powerdns.tar.gz", "unbound-lib.tar.gz"},
         false},
    };
    put("/etc/letsencrypt/live/x/cert.pem", "x\n");
    put("/etc/cron.d/tamrel", "x\n");
    // The first command makes the parent directories, the second takes crontabs away again, so the
    // cases run on a host without per-user crontabs.
    shell("mkdir -p /var/lib/dovecot /var/spool/cron/crontabs && rm -rf /var/spool/cron/crontabs");
    for (const Case& c : cases) {
        Config cfg = hostConfig();
        cfg.serverRoles = c.roles;
        auto dir = backup::state::CollectNodeState(cfg, {});
        ASSERT_TRUE(dir) << dir.error().text();
        const std::string root = dir->path();
        EXPECT_THAT(entries(root + "/system-config"), UnorderedElementsAreArray(c.system))
            << c.roles;
        EXPECT_EQ(std::filesystem::exists(root + "/uid-map.json"), c.userMaps) << c.roles;
        EXPECT_THAT(entries(root + "/panel-config"), ElementsAre("etc-tamrel-agent.tar.gz"));
        Json meta = Json::parse(fileText(root + "/node-meta.json"));
        // These values are the same for all three cases. has_powerdns is true even for the mail
        // roles, so it describes the host and not the role. Customers are not counted on a node,
        // and the full MariaDB dump is missing for these roles.
        EXPECT_EQ(meta["agent_version"], "");
        EXPECT_EQ(meta["customer_count"], 0);
        EXPECT_EQ(meta["has_unbound"], false);
        EXPECT_EQ(meta["has_powerdns"], true);
        EXPECT_FALSE(std::filesystem::exists(root + "/mariadb-all.sql"));
    }
    Config standalone = hostConfig();
    // No roles at all behaves like a standalone host: the services of all roles are collected and
    // the user map is written, again with alice alone.
    standalone.serverRoles = "";
    auto all = backup::state::CollectNodeState(standalone, {});
    ASSERT_TRUE(all);
    EXPECT_THAT(entries(all->path() + "/system-config"),
                IsSupersetOf({"nginx.tar.gz", "proftpd.tar.gz", "postfix.tar.gz", "php-8.2.tar.gz",
                              "powerdns.tar.gz"}));
    EXPECT_EQ(Json::parse(fileText(all->path() + "/uid-map.json")).size(), 1u);
}

// POST /api/v1/backup/run through the handler, as the route calls it.
Json runBackup(const Config& cfg, const Json& body, int& status) {
    backup::BackupHandler handler{.cfg = &cfg};
    FakeRequest source;
    source.bodyText = body.dump();
    http::Context ctx(http::Method::post, "/api/v1/backup/run", source);
    handler.Run(ctx);
    status = ctx.status();
    return Json::parse(ctx.responseBody());
}

TEST_F(StateArchiveTest, BackupRunSavesTheStateArchives) {
    Config cfg = hostConfig();
    Json body = {{"scope", "full"},
                 {"target", "local"},
                 {"restic_password", "state-pw"},
                 {"include_panel_state", true}};
    int status = 0;
    Json panel = runBackup(cfg, body, status);
    ASSERT_EQ(status, 200) << panel;
    // A state backup fills in neither the list of current snapshots nor a prune error; the first
    // is null, the second an empty string.
    EXPECT_TRUE(panel["data"]["current_snapshots"].is_null());
    EXPECT_EQ(panel["data"]["prune_error"], "");
    std::string log = panel["data"]["log"].get<std::string>();
    // The log is rebuilt from the other fields of the answer, so the id and the byte count in the
    // text have to agree with the data. It has three lines and no newline at the end.
    EXPECT_EQ(log, fmt::format("Panel-State Backup\nSnapshot: {}\nNeue Daten: {} Bytes",
                               panel["data"]["snapshot_id"].get<std::string>(),
                               panel["data"]["size_bytes"].get<std::int64_t>()));
    // A restic repository has a config file at its top, so its presence shows that the route
    // initialised _panel under the local path by itself.
    EXPECT_TRUE(std::filesystem::exists(std::string(localPath) + "/_panel/config"));
    EXPECT_THAT(runShell(std::string("RESTIC_PASSWORD=state-pw restic -r ") + localPath +
                         "/_panel ls latest")
                    .output,
                HasSubstr("/uid-map.json"));

    // The same body is turned into a node request. The server id becomes part of the repository
    // name: 4 gives _node_4, apart from the panel's repository.
    body.erase("include_panel_state");
    body["include_node_state"] = true;
    body["node_server_id"] = 4;
    Json node = runBackup(cfg, body, status);
    ASSERT_EQ(status, 200) << node;
    EXPECT_THAT(node["data"]["log"].get<std::string>(),
                ::testing::StartsWith("Node-State Backup\n"));
    EXPECT_TRUE(std::filesystem::exists(std::string(localPath) + "/_node_4/config"));

    // Now both flags are set, and the route refuses the combination instead of picking one. The
    // check after it covers all three calls, successful or not.
    body["include_panel_state"] = true;
    Json both = runBackup(cfg, body, status);
    EXPECT_EQ(status, 400) << both;
    EXPECT_EQ(leftStateDirs(), "");
}

// The programs the collection and the backup start, recorded with their arguments, and a
// restic whose backup fails.
void installSpies() {
    // The scripts log their own path and arguments, then exec the real program by its full path; a
    // bare name would find the script again through PATH and loop.
    for (const char* tool : {"mysqldump", "mysql", "pg_dump", "psql", "sudo", "sqlite3", "tar"}) {
        std::string path = std::string("/run/spy/") + tool;
        put(path, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >>/run/spy.log\n"
                              "exec /usr/bin/{} \"$@\"\n",
                              tool));
        ::chmod(path.c_str(), 0755);
    }
    // Only a call with the exact word "backup" among its arguments fails. Other calls, such as
    // creating the repository, go on to the real restic, so the run gets as far as the backup
    // itself.
    put("/run/spy/restic",
        "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >>/run/spy.log\n"
        "for a; do [ \"$a\" = backup ] && { echo 'backup refused' >&2; exit 1; }; done\n"
        "exec /usr/bin/restic \"$@\"\n");
    ::chmod("/run/spy/restic", 0755);
}

TEST_F(StateArchiveTest, NoStateDirectoryOrSecretOutlivesAFailedRun) {
    Config cfg = hostConfig();
    // 507: the repository's file system is far too small.
    const std::string small = std::string(localPath) + "/_node_5";
    // Node id 5 leads to this directory, so the small tmpfs mounted on it is the file system the
    // route finds for the repository. It is unmounted before the checks, so a failing one does not
    // leave it behind.
    std::filesystem::create_directories(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m"), 0);
    int status = 0;
    Json full = runBackup(cfg,
                          {{"scope", "web"},
                           {"target", "local"},
                           {"restic_password", "state-pw"},
                           {"include_node_state", true},
                           {"node_server_id", 5}},
                          status);
    ::umount(small.c_str());
    EXPECT_EQ(status, 507) << full;
    EXPECT_EQ(leftStateDirs(), "");

    installSpies();
    std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/run/spy:" + path).c_str(), 1);
    Json failed;
    {
        StdoutCapture logged;
        failed = runBackup(cfg,
                           {{"scope", "web"},
                            {"target", "local"},
                            {"restic_password", "state-pw"},
                            {"include_panel_state", true}},
                           status);
        // Stdout is given back before the checks, so their failure messages are not swallowed by
        // the capture.
        logged.restore();
        for (const char* secret : {rootPassword, panelPassword}) {
            EXPECT_THAT(logged.text(), Not(HasSubstr(secret)));
        }
    }
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(status, 500) << failed;
    EXPECT_EQ(failed["message"], "Panel-State Backup fehlgeschlagen");
    EXPECT_EQ(leftStateDirs(), "");
    std::string calls = fileText("/run/spy.log");
    // The dump gets its login from an option file, whose name starts with a prefix leftStateDirs()
    // looks for; the check above thus covers that file as well.
    EXPECT_THAT(calls, HasSubstr("/run/spy/mysqldump --defaults-extra-file=/tmp/tamrel-mysql-"));
    EXPECT_THAT(calls, HasSubstr("/run/spy/psql -h 127.0.0.1 -p 5432 -U panel -d sitedesk"));
    // Arguments show up in process listings, so neither password may appear in any recorded call.
    for (const char* secret : {rootPassword, panelPassword}) {
        EXPECT_THAT(calls, Not(HasSubstr(secret)));
    }
}

// Last: MariaDB stays stopped.
TEST_F(StateArchiveTest, WithoutMariaDBTheCollectionGoesOn) {
    // The server is shut down for real, so both the full dump and its fallback fail, and so does
    // the query for the users behind the grants. The collection still succeeds and keeps each
    // reason in an .error file.
    shell("mysqladmin shutdown");
    Config cfg = hostConfig();
    auto dir = backup::state::CollectPanelState(cfg, {});
    ASSERT_TRUE(dir) << dir.error().text();
    const std::string root = dir->path();
    EXPECT_THAT(fileText(root + "/mariadb-system.error"),
                ::testing::StartsWith("mysqldump --all-databases AND fallback failed: "));
    EXPECT_THAT(fileText(root + "/mariadb-grants.error"), ::testing::StartsWith("list users: "));
    // Whatever the failed dump left, it must not pass for a complete one.
    EXPECT_EQ(fileText(root + "/mariadb-all.sql").find("CREATE DATABASE"), std::string::npos);
    // The PostgreSQL dump does not depend on MariaDB and has to be there as usual.
    EXPECT_TRUE(std::filesystem::exists(root + "/postgres-all.sql"));
}

}  // namespace
}  // namespace tamrel::test

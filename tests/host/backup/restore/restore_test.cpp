// POST /api/v1/backup/:username/restore with Debian's own restic, MariaDB, nginx's checker and the
// sandbox's systemctl: what each type puts back, the database imports, the answers' texts, and
// links a customer placed in its home that no restore may follow.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/private_stage.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/sites/site_log_migration.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

namespace stdfs = std::filesystem;
using test::fileText;
using test::modeOf;
using test::ownerOf;
using test::put;
using test::putOwned;
using test::runShell;
using test::shell;
using test::uidOf;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr const char* localPath = "/var/backups/restore-test";
constexpr const char* repoPassword = "restore-pass-9";
constexpr const char* homes = "/var/www/customers";

struct Answer {
    int status;
    Json body;
};

// Leftovers of a restore: its stages in the homes root, its temporary directories, the dump
// directories it restored.
std::string leftovers() {
    return runShell(fmt::format("ls -a {} /tmp | grep -E "
                                "'^(\\.tamrel-restore-|tamrel-(restore-db|mysql|backup)-)' || true",
                                homes))
        .output;
}

class RestoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::startMariaDB();
        shell("id vmail >/dev/null 2>&1 || useradd -r -M -d /var/vmail vmail");
        for (const char* user : {"alice", "bob"}) {
            shell(
                fmt::format("useradd -M -d {0}/{1} {1} && mkdir -p {0}/{1}/public_html/sub && "
                            "chown -R {1}:www-data {0}/{1} && chmod 0710 {0}/{1}",
                            homes, user));
            putOwned(fmt::format("{}/{}/public_html/index.html", homes, user),
                     "home of " + std::string(user) + "\n", user);
            putOwned(fmt::format("{}/{}/public_html/sub/deep.txt", homes, user), "deep\n", user);
        }
        shell(fmt::format("chmod 0640 {}/alice/public_html/index.html", homes));
        put("/var/vmail/example.test/info/Maildir/cur/1", "mail of info\n");
        put("/var/vmail/example.test/sales/Maildir/cur/1", "mail of sales\n");
        put("/var/vmail/sieve/default.sieve", "keep;\n");
        put("/etc/letsencrypt/live/example.test/cert.pem", "cert\n");
        put("/etc/nginx/conf.d/restore-test.conf", "# restored\n");

        // The dumps as the backup run leaves them, and a dump of another customer.
        test::mysqlRoot(
            "CREATE DATABASE shop; CREATE TABLE shop.items (name TEXT);"
            "INSERT INTO shop.items VALUES ('chair'); CREATE DATABASE blog;"
            "CREATE TABLE blog.posts (title TEXT); INSERT INTO blog.posts VALUES ('hi')");
        shell(
            "mkdir -p /tmp/tamrel-backup-42-aaaa /tmp/tamrel-backup-7-bbbb && "
            "mysqldump shop > /tmp/tamrel-backup-42-aaaa/shop.sql && "
            "mysqldump blog > /tmp/tamrel-backup-42-aaaa/blog.sql && "
            "echo 'CREATE TABLE IF NOT EXISTS t (v INT);' > /tmp/tamrel-backup-7-bbbb/other.sql");
        restic(repo(42), "init");
        restic(
            repo(42),
            fmt::format("backup {} /var/vmail /etc/letsencrypt /etc/nginx/conf.d/restore-test.conf "
                        "/tmp/tamrel-backup-42-aaaa /tmp/tamrel-backup-7-bbbb",
                        homes));
        // A snapshot whose dumps the import must refuse.
        shell(
            "mkdir -p /tmp/tamrel-backup-43-cccc && "
            "echo 'CREATE TABLE x (v INT);' > '/tmp/tamrel-backup-43-cccc/bad-name.sql' && "
            "printf 'CREATE TABLE t (v INT);\\n\\\\! touch /tmp/sandbox-escape\\n' > "
            "/tmp/tamrel-backup-43-cccc/shell.sql");
        restic(repo(43), "init");
        restic(repo(43), "backup /tmp/tamrel-backup-43-cccc");
        shell("rm -rf /tmp/tamrel-backup-*");
        test::mysqlRoot("DROP DATABASE shop; DROP DATABASE blog");
    }

    static std::string repo(int customer) { return fmt::format("{}/{}", localPath, customer); }

    static void restic(const std::string& repository, const std::string& args) {
        shell(fmt::format("RESTIC_PASSWORD={} restic -q -r '{}' {} >/dev/null", repoPassword,
                          repository, args));
    }

    void SetUp() override {
        cfg_.backupLocalPath = localPath;
        cfg_.webRoot = homes;
    }

    static Json body(const std::string& type, std::uint64_t customer = 42) {
        return {{"type", type},
                {"snapshot_id", "latest"},
                {"target", "local"},
                {"customer_id", customer},
                {"restic_password", repoPassword}};
    }

    Answer restore(const Json& request, const std::string& user = "alice") const {
        test::FakeRequest source;
        source.bodyText = request.dump();
        http::Context ctx(http::Method::post, "/api/v1/backup/" + user + "/restore", source);
        ctx.addParam("username", user);
        handler_.Restore(ctx);
        return {ctx.status(), Json::parse(ctx.responseBody())};
    }

    Config cfg_;
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(RestoreTest, RefusalsCarryTheirTexts) {
    struct Case {
        std::string why, user;
        Json request;
        int status;
        std::string error, message;
    };
    Json noPassword = body("web");
    noPassword.erase("restic_password");
    Json badType = body("everything");
    Json badID = body("web");
    badID["snapshot_id"] = "abcdef1";
    Json noFile = body("file");
    noFile["file_paths"] = {"", ""};
    Json otherHome = body("file");
    otherHome["file_path"] = "/var/www/customers/bob/public_html/index.html";
    Json dots = body("file");
    dots["file_paths"] = {"/var/www/customers/alice/a..b"};
    Json badMail = body("mail");
    badMail["mail_domains"] = {"example.test", "*"};
    Json wrongPassword = body("ssl");
    wrongPassword["restic_password"] = "not-it";
    const Case cases[] = {
        {"empty user", "", body("web"), 400, "username required", "Bad Request"},
        {"a pattern as user", "*", body("web"), 400, "invalid username", "Bad Request"},
        {"no password", "alice", noPassword, 400, "", "Bad Request"},
        {"type", "alice", badType, 400, "invalid type (full|web|db|mail|ssl|config|file)",
         "Bad Request"},
        {"id", "alice", badID, 400, "invalid snapshot id", "Ungültige Snapshot-ID"},
        {"no file", "alice", noFile, 400, "file_path or file_paths required for type=file",
         "Bad Request"},
        {"another home", "alice", otherHome, 400,
         "path outside allowed roots: /var/www/customers/bob/public_html/index.html",
         "Invalid file path"},
        {"dots", "alice", dots, 400, "path contains '..': /var/www/customers/alice/a..b",
         "Invalid file path"},
        {"mail pattern", "alice", badMail, 400, "invalid mail domain: *", "Ungültige Mail-Domain"},
        {"restic fails", "alice", wrongPassword, 500, "restic restore: ", "Restore failed"},
    };
    for (const Case& c : cases) {
        Answer answer = restore(c.request, c.user);
        EXPECT_EQ(answer.status, c.status) << c.why << ": " << answer.body;
        EXPECT_TRUE(answer.body["data"].is_null()) << c.why;
        EXPECT_EQ(answer.body["message"], c.message) << c.why;
        if (!c.error.empty()) {
            EXPECT_THAT(answer.body["error"].get<std::string>(), ::testing::StartsWith(c.error))
                << c.why;
        }
    }
    EXPECT_EQ(leftovers(), "");
}

TEST_F(RestoreTest, WebPutsBackHomesWithOwnersAndModes) {
    const std::string index = fmt::format("{}/alice/public_html/index.html", homes);
    shell(
        fmt::format("rm -rf {0}/alice/public_html/sub && echo changed > {1} && chmod 0666 {1} && "
                    "rm -rf {0}/bob/public_html",
                    homes, index));
    Json request = body("web");
    request["snapshot_id"] = " LATEST ";
    Answer answer = restore(request);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["data"]["snapshot_id"], "latest");
    EXPECT_EQ(answer.body["data"]["type"], "web");
    EXPECT_THAT(answer.body["data"]["log"].get<std::string>(), HasSubstr("latest"));
    EXPECT_EQ(fileText(index), "home of alice\n");
    EXPECT_EQ(modeOf(index), 0640u);
    EXPECT_EQ(ownerOf(index), uidOf("alice"));
    EXPECT_EQ(fileText(fmt::format("{}/alice/public_html/sub/deep.txt", homes)), "deep\n");
    EXPECT_EQ(ownerOf(fmt::format("{}/alice/public_html/sub", homes)), uidOf("alice"));
    // Only alice's home.
    EXPECT_FALSE(stdfs::exists(fmt::format("{}/bob/public_html", homes)));
    EXPECT_EQ(leftovers(), "");

    Answer server = restore(body("web"), "server");
    ASSERT_EQ(server.status, 200) << server.body;
    EXPECT_EQ(fileText(fmt::format("{}/bob/public_html/index.html", homes)), "home of bob\n");
    EXPECT_EQ(ownerOf(fmt::format("{}/bob/public_html/index.html", homes)), uidOf("bob"));
    EXPECT_EQ(modeOf(fmt::format("{}/bob", homes)), 0710u);
    EXPECT_EQ(leftovers(), "");
}

TEST_F(RestoreTest, NoRestoreFollowsALinkTheCustomerPlaced) {
    const std::string home = fmt::format("{}/alice", homes);
    // What the links point at: root's, and to stay byte for byte.
    shell(
        "mkdir -p /srv/victim/sub && echo victim > /srv/victim/index.html && "
        "echo victim-deep > /srv/victim/sub/deep.txt && echo passwd > /srv/victim/passwd");
    const auto before = test::hostState({"/srv/victim"});
    auto asAlice = [&](const std::string& command) {
        shell(fmt::format("runuser -u alice -- sh -c '{}'", command));
    };
    struct Case {
        std::string why;
        std::function<void()> plant;
    } cases[] = {
        {"the document root replaced by a link to a root directory",
         [&] {
             asAlice(
                 fmt::format("rm -rf {0}/public_html && ln -s /srv/victim {0}/public_html", home));
         }},
        {"a link at a file's name",
         [&] {
             asAlice(
                 fmt::format("rm -f {0}/public_html/index.html && "
                             "ln -s /srv/victim/index.html {0}/public_html/index.html",
                             home));
         }},
        {"a link half-way down a restored path",
         [&] {
             asAlice(fmt::format(
                 "rm -rf {0}/public_html/sub && ln -s /srv/victim/sub {0}/public_html/sub", home));
         }},
    };
    Json file = body("file");
    file["file_paths"] = {home + "/public_html/index.html", home + "/public_html/sub/deep.txt"};
    const std::vector<std::pair<std::string, Json>> restores = {
        {"web", body("web")}, {"file", file}, {"full", body("full")}};
    for (const auto& [type, request] : restores) {
        for (const Case& c : cases) {
            // Back to the snapshot's state, then the customer's link.
            ASSERT_EQ(restore(body("web")).status, 200);
            c.plant();
            Answer answer = restore(request);
            EXPECT_EQ(answer.status, 200) << type << ", " << c.why << ": " << answer.body;
            EXPECT_EQ(test::hostState({"/srv/victim"}), before) << type << ", " << c.why;
            EXPECT_EQ(fileText(home + "/public_html/index.html"), "home of alice\n")
                << type << ", " << c.why;
            EXPECT_EQ(fileText(home + "/public_html/sub/deep.txt"), "deep\n")
                << type << ", " << c.why;
            EXPECT_FALSE(stdfs::is_symlink(home + "/public_html")) << type << ", " << c.why;
            EXPECT_FALSE(stdfs::is_symlink(home + "/public_html/sub")) << type << ", " << c.why;
            EXPECT_EQ(leftovers(), "") << type << ", " << c.why;
        }
    }
}

TEST_F(RestoreTest, MailByDomainAndByMailbox) {
    shell("rm -rf /var/vmail/example.test /var/vmail/sieve");
    Json one = body("mail");
    one["mail_domains"] = {"info@example.test"};
    Answer mailbox = restore(one);
    ASSERT_EQ(mailbox.status, 200) << mailbox.body;
    EXPECT_EQ(fileText("/var/vmail/example.test/info/Maildir/cur/1"), "mail of info\n");
    EXPECT_FALSE(stdfs::exists("/var/vmail/example.test/sales"));
    // The server-wide sieve scripts the old snapshot holds are no customer's to put back.
    EXPECT_FALSE(stdfs::exists("/var/vmail/sieve"));
    EXPECT_EQ(ownerOf("/var/vmail/example.test/info/Maildir/cur/1"), uidOf("vmail"));

    Json domain = body("mail");
    domain["mail_domains"] = {"example.test"};
    ASSERT_EQ(restore(domain).status, 200);
    EXPECT_EQ(fileText("/var/vmail/example.test/sales/Maildir/cur/1"), "mail of sales\n");
}

TEST_F(RestoreTest, CertificatesAndConfigurationReloadTheServices) {
    shell("rm -rf /etc/letsencrypt/live/example.test /etc/nginx/conf.d/restore-test.conf");
    size_t before = test::systemctlCalls().size();
    ASSERT_EQ(restore(body("ssl")).status, 200);
    EXPECT_EQ(fileText("/etc/letsencrypt/live/example.test/cert.pem"), "cert\n");
    EXPECT_THAT(test::callsSince(before), ::testing::Contains("reload nginx"));

    before = test::systemctlCalls().size();
    test::injectSystemctlFailure("reload php8.2-fpm");
    Answer config = restore(body("config"));
    test::clearSystemctlFailures();
    EXPECT_EQ(config.status, 200) << config.body;
    EXPECT_EQ(fileText("/etc/nginx/conf.d/restore-test.conf"), "# restored\n");
    EXPECT_THAT(test::callsSince(before),
                IsSupersetOf({"reload nginx", "reload php8.1-fpm", "reload php8.2-fpm",
                              "reload php8.3-fpm", "reload php8.4-fpm"}));
}

TEST_F(RestoreTest, DatabasesImportOnlyTheSelectedDumpsOfTheSnapshot) {
    test::mysqlRoot(
        "DROP DATABASE IF EXISTS shop; DROP DATABASE IF EXISTS blog;"
        "DROP DATABASE IF EXISTS other");
    Json selected = body("db");
    selected["selected_databases"] = {"shop"};
    Answer shop = restore(selected);
    ASSERT_EQ(shop.status, 200) << shop.body;
    EXPECT_EQ(test::mysqlRoot("SELECT name FROM shop.items"), "chair\n");
    EXPECT_EQ(test::mysqlRoot("SHOW DATABASES LIKE 'blog'"), "");
    EXPECT_THAT(shop.body["data"]["log"].get<std::string>(), HasSubstr("shop"));
    EXPECT_EQ(leftovers(), "");

    // Without a selection every .sql dump of this customer's directories, none of customer 7.
    test::mysqlRoot("DROP DATABASE shop");
    Answer all = restore(body("db"));
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(test::mysqlRoot("SELECT title FROM blog.posts"), "hi\n");
    EXPECT_EQ(test::mysqlRoot("SELECT name FROM shop.items"), "chair\n");
    EXPECT_EQ(test::mysqlRoot("SHOW DATABASES LIKE 'other'"), "");
    EXPECT_EQ(leftovers(), "");

    // A dump name that is no database name, and a dump that asks the client for a shell.
    Answer bad = restore(body("db", 43));
    EXPECT_EQ(bad.status, 500) << bad.body;
    EXPECT_EQ(bad.body["message"], "Database import failed");
    EXPECT_EQ(bad.body["error"], "db import bad-name: invalid database name: \"bad-name\"");
    Json shellDump = body("db", 43);
    shellDump["selected_databases"] = {"shell"};
    Answer refused = restore(shellDump);
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_FALSE(stdfs::exists("/tmp/sandbox-escape"));
    EXPECT_EQ(leftovers(), "");
}

TEST_F(RestoreTest, FullImportsOnlyItsOwnDumpsAndLeavesNothingInTmp) {
    // A dump directory any local account could have made.
    shell(
        "mkdir -p /tmp/tamrel-backup-x && echo 'CREATE DATABASE evil;' > "
        "/tmp/tamrel-backup-x/evil.sql");
    test::mysqlRoot("DROP DATABASE IF EXISTS shop; DROP DATABASE IF EXISTS other");
    shell(fmt::format("rm -rf {}/alice/public_html/sub /var/vmail/sieve", homes));
    Answer full = restore(body("full"));
    ASSERT_EQ(full.status, 200) << full.body;
    EXPECT_EQ(test::mysqlRoot("SHOW DATABASES LIKE 'evil'"), "");
    // Every .sql dump the snapshot holds, customer 7's included.
    EXPECT_EQ(test::mysqlRoot("SELECT name FROM shop.items"), "chair\n");
    EXPECT_EQ(test::mysqlRoot("SHOW DATABASES LIKE 'other'"), "other\n");
    EXPECT_EQ(fileText(fmt::format("{}/alice/public_html/sub/deep.txt", homes)), "deep\n");
    EXPECT_FALSE(stdfs::exists("/var/vmail/sieve")) << "not a customer's";
    shell("rm -rf /tmp/tamrel-backup-x");
    EXPECT_EQ(leftovers(), "");
}

// A stage that a restore the agent never finished left in the homes root, holding a copy of a
// home, goes at the next restore there; the stage of a restore still at work stays, and a link
// named like a stage is neither followed nor removed.
TEST_F(RestoreTest, TheNextRestoreRemovesStagesAnUnfinishedOneLeft) {
    const std::string stale = fmt::format("{}/.tamrel-restore-Ab12Cd", homes);
    const std::string link = fmt::format("{}/.tamrel-restore-Lk34Ef", homes);
    auto made = PrivateStage::create(homes, ".tamrel-restore-");
    ASSERT_TRUE(made) << made.error().text();
    std::optional<PrivateStage> live(std::move(*made));
    shell(fmt::format(
        "mkdir -p {0}/var/www/customers/alice && echo copy > {0}/var/www/customers/alice/x && "
        "chmod 0700 {0} && mkdir -p /srv/link-target && echo kept > /srv/link-target/file && "
        "ln -s /srv/link-target {1}",
        stale, link));

    Answer answer = restore(body("web"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(stale)));
    EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(live->path())));
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(fileText("/srv/link-target/file"), "kept\n");

    const std::string livePath = live->path();
    live.reset();
    EXPECT_FALSE(stdfs::exists(livePath));
    stdfs::remove(link);
    EXPECT_EQ(leftovers(), "");
}

// A snapshot taken before the log, renewal-hook and directive repairs: a vhost writing its logs
// into the customer's home, where the customer has linked the access log to /etc, a renewal file
// whose hooks lie in a freed temporary directory, and saved directives today's rules refuse. The
// restore hands them to the start-up repairs the way the agent does, before its own "nginx -t" and
// the reload open the logs as root.
TEST_F(RestoreTest, OldVhostsAndRenewalFilesAreRepairedBeforeTheReload) {
    backup::setRestoreRepairs({.migrateSiteLogs = startup::migrateSiteLogs,
                               .strictSitesInclude = startup::ensureNginxStrictInclude});
    cfg_.nginxConfigDir = "/etc/nginx/sites-enabled";
    cfg_.nginxReloadCmd = "systemctl reload nginx";
    const std::string home = fmt::format("{}/carol", homes);
    const std::string vhost = "/etc/nginx/sites-enabled/carol-carol.test.conf";
    const std::string renewal = "/etc/letsencrypt/renewal/carol.test.conf";
    shell(
        fmt::format("useradd -M -d {0} carol && install -d -o carol -g www-data -m 0710 {0} && "
                    "install -d -o carol -g carol {0}/public_html {0}/logs",
                    home));
    put(vhost, fmt::format("# Managed by tamrel Sitedesk — site carol.test of carol; do not edit\n"
                           "server {{\n    listen 80;\n    server_name carol.test;\n"
                           "    root {0}/public_html;\n"
                           "    access_log {0}/logs/carol.test.access.log;\n"
                           "    error_log {0}/logs/carol.test.error.log;\n}}\n",
                           home));
    put(renewal,
        "version = 2.1.0\n[renewalparams]\nauthenticator = manual\n"
        "manual_auth_hook = /tmp/acme-dns-hooks-Qx7/auth.sh\n"
        "manual_cleanup_hook = /tmp/acme-dns-hooks-Qx7/cleanup.sh\n");
    // Saved directives: carol's own, and dave's that an earlier build let pass to a host service.
    const std::string carolDirectives = "/etc/nginx/custom.d/carol.conf";
    const std::string daveDirectives = "/etc/nginx/custom.d/dave.conf";
    const std::string refused = "location /s/ { proxy_pass http://127.0.0.1:11334/; }\n";
    put(carolDirectives, "add_header X-Carol 1;\n");
    put(daveDirectives, refused);
    restic(repo(44), "init");
    restic(repo(44),
           fmt::format("backup {} {} {} {}", vhost, renewal, carolDirectives, daveDirectives));
    stdfs::remove(vhost);
    stdfs::remove(renewal);
    stdfs::remove(daveDirectives);
    put(carolDirectives, "");
    shell(fmt::format("runuser -u carol -- ln -s /etc/planted-by-log {}/logs/carol.test.access.log",
                      home));
    // The log migration reloads nginx in its own transaction, so nginx must be serving.
    shell("systemctl start nginx");

    size_t before = test::systemctlCalls().size();
    Answer config = restore(body("config", 44));
    ASSERT_EQ(config.status, 200) << config.body;
    Answer ssl = restore(body("ssl", 44));
    ASSERT_EQ(ssl.status, 200) << ssl.body;

    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status("/etc/planted-by-log")));
    EXPECT_THAT(fileText(vhost), Not(HasSubstr(home + "/logs")));
    EXPECT_THAT(fileText(vhost),
                HasSubstr("access_log /var/log/tamrel-sites/carol/carol.test.access.log;"));
    EXPECT_THAT(test::callsSince(before), ::testing::Contains("reload nginx"));
    EXPECT_EQ(fileText(carolDirectives), "add_header X-Carol 1;\n");
    EXPECT_EQ(fileText(daveDirectives), "");
    const std::string keptAs =
        runShell("ls /etc/nginx/custom.d | grep '^dave.conf.refused-'").output;
    ASSERT_FALSE(keptAs.empty());
    EXPECT_EQ(fileText("/etc/nginx/custom.d/" + keptAs.substr(0, keptAs.size() - 1)), refused);
    EXPECT_THAT(fileText(renewal), Not(HasSubstr("acme-dns-hooks-")));
    EXPECT_THAT(fileText(renewal), HasSubstr("authenticator = manual\n"));
    backup::setRestoreRepairs({});
    shell("systemctl stop nginx");
}

}  // namespace
}  // namespace tamrel::backup

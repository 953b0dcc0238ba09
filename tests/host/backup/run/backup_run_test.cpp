// POST /api/v1/backup/run to a local repository with Debian's own restic, MariaDB and PostgreSQL:
// what each scope saves, the retention, and the failures in their order.

#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/jobs/backup_jobs.hpp"
#include "core/background/background_threads.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Posts backup requests to a running agent and compares its answers with what restic stored and
// what is left in /tmp. The suite lays out one set of homes, databases, mail, certificates and
// config files before the agent starts. request() names all of them in one body, so the scope
// decides what is saved, and run() posts it. Each test uses customer ids of its own, with
// repositories such as localPath/44, so snapshot counts do not mix. Jobs started in the background
// are polled by token, and the last test calls a handler inside the test process instead of the
// agent.
constexpr const char* localPath = "/var/backups/run-local";
constexpr const char* repoPassword = "run-repo-pw-5";
// The agent gets it through its environment, and tests search the agent's output to see that it is
// not printed there.
constexpr const char* rootPassword = "Maria-Root-Secret-88";

// The temporary dump directories left behind.
std::string leftDumpDirs() {
    // Matches the dump directories and also the option files made for mysqldump. "|| true" turns
    // grep's failure on no match into an empty result.
    return runShell("ls /tmp | grep -E '^tamrel-(backup|mysql)-' || true").output;
}

class BackupRunTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startPostgreSQL();
        mysqlRoot(
            "CREATE DATABASE shop; CREATE TABLE shop.items (id INT, name TEXT);"
            "INSERT INTO shop.items VALUES (1, 'chair'); CREATE DATABASE shop_copy");
        psqlSuperuser("CREATE DATABASE pgshop");
        psqlSuperuser("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('pg-row')", "pgshop");
        // alice is the start of both other names, so a match by prefix alone would hand her their
        // files.
        for (const char* user : {"alice", "alice-x", "alice_x"}) {
            shell(fmt::format("useradd -M -d /var/www/customers/{0} {0}", user));
        }
        put("/var/www/customers/alice/public_html/index.html", "alice\n");
        // bob gets a home but no account here, and the web scope saves his home all the same.
        put("/var/www/customers/bob/public_html/index.html", "bob\n");
        put("/etc/nginx/sites-enabled/alice-alice.test.conf", "x\n");
        // The name fits two readings: alice with the site x-shop.test, or alice-x with shop.test.
        // It must not be saved for alice.
        put("/etc/nginx/sites-enabled/alice-x-shop.test.conf", "x\n");
        put("/etc/nginx/custom.d/alice.conf", "x\n");
        put("/etc/nginx/htpasswd.d/alice/admin.conf", "x\n");
        put("/etc/nginx/htpasswd.d/alice_x/admin.conf", "x\n");
        put("/etc/nginx/errordocs.d/alice.conf", "x\n");
        put("/etc/nginx/wordpress.d/alice/blog.conf", "x\n");
        put("/etc/nginx/wordpress.d/alice_x/blog.conf", "x\n");
        put("/etc/php/8.2/fpm/pool.d/alice.conf", "x\n");
        put("/var/vmail/example.test/alice/Maildir/cur/1", "x\n");
        put("/var/vmail/sieve/default.sieve", "x\n");
        put("/etc/letsencrypt/live/example.test/cert.pem", "x\n");
        put("/etc/letsencrypt/renewal/example.test.conf", "x\n");
        AgentOptions options;
        options.env["BACKUP_LOCAL_PATH"] = localPath;
        options.env["MARIADB_ROOT_PASS"] = rootPassword;
        startAgent(options);
    }

    // missingdb, missingpg and nomail.test are not set up on this host. Runs that name them still
    // answer 200, so one absent item does not cost the customer the rest of the backup.
    static Json request(const std::string& scope, std::uint64_t customer = 42) {
        return {{"scope", scope},
                {"target", "local"},
                {"customer_id", customer},
                {"restic_password", repoPassword},
                {"usernames", {"alice", "bob"}},
                {"databases", {"shop", "missingdb"}},
                {"postgres_databases", {"pgshop", "missingpg"}},
                {"mail_domains", {"example.test", "nomail.test"}},
                {"ssl_domains", {"example.test"}},
                {"linux_username", "alice"}};
    }

    static HttpResponse run(const Json& body) { return client->post("/api/v1/backup/run", body); }

    // The paths the answered snapshot saved, sorted, with the dump directory's random name
    // replaced by "<dumps>".
    static std::vector<std::string> savedPaths(const HttpResponse& r) {
        const Json answer = r.json();
        std::string id = answer["data"]["snapshot_id"].get<std::string>();
        // The answer lists the snapshots kept in the repository, earlier runs included, so this
        // run's own has to be picked out by its id.
        for (const Json& snapshot : answer["data"]["current_snapshots"]) {
            // restic 0.14's summary carries the short id.
            if (!snapshot["id"].get<std::string>().starts_with(id)) continue;
            std::vector<std::string> paths;
            for (const Json& p : snapshot["paths"]) {
                std::string path = p.get<std::string>();
                paths.push_back(path.starts_with("/tmp/tamrel-backup-") ? "<dumps>" : path);
            }
            std::ranges::sort(paths);
            return paths;
        }
        // Records the failure without leaving the caller; the empty list then fails the caller's
        // comparison as well.
        ADD_FAILURE() << "snapshot " << id << " not listed: " << r.body;
        return {};
    }
};

TEST_F(BackupRunTest, EachScopeSavesItsPaths) {
    const std::vector<std::string> homes = {"/var/www/customers/alice", "/var/www/customers/bob"};
    // The server-wide sieve scripts are no customer's.
    const std::vector<std::string> mail = {"/var/vmail/example.test"};
    const std::vector<std::string> certs = {"/etc/letsencrypt/live/example.test",
                                            "/etc/letsencrypt/renewal/example.test.conf"};
    // Not alice-x's vhost, nor alice_x's includes.
    const std::vector<std::string> config = {
        "/etc/nginx/custom.d/alice.conf",         "/etc/nginx/errordocs.d/alice.conf",
        "/etc/nginx/htpasswd.d/alice/admin.conf", "/etc/nginx/sites-enabled/alice-alice.test.conf",
        "/etc/nginx/wordpress.d/alice/blog.conf", "/etc/php/8.2/fpm/pool.d/alice.conf"};
    // ElementsAreArray compares in order and savedPaths sorts, so joined groups must be sorted
    // too. "<dumps>" ends up last, as "<" sorts after "/".
    auto joined = [](std::initializer_list<std::vector<std::string>> groups) {
        std::vector<std::string> all;
        for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
        std::ranges::sort(all);
        return all;
    };
    struct Case {
        std::string scope;
        std::vector<std::string> paths;
    };
    // MariaDB and PostgreSQL dumps share one directory, so a scope with databases adds a single
    // path, not two.
    const std::vector<Case> cases = {
        {"web", homes},
        {"site", joined({homes, {"<dumps>"}})},
        {"db", {"<dumps>"}},
        {"mail", mail},
        {"ssl", certs},
        {"config", config},
        {"full", joined({homes, {"<dumps>"}, mail, certs, config})},
    };
    for (const Case& c : cases) {
        HttpResponse r = run(request(c.scope));
        ASSERT_EQ(r.status, 200) << c.scope << ": " << r.body;
        EXPECT_EQ(r.json()["message"], "OK");
        EXPECT_EQ(r.json()["data"]["prune_error"], "");
        EXPECT_THAT(r.json()["data"]["log"].get<std::string>(), HasSubstr(c.scope));
        EXPECT_THAT(savedPaths(r), ElementsAreArray(c.paths)) << c.scope;
        // Checked after each scope, so a leftover is blamed on the run that made it.
        EXPECT_EQ(leftDumpDirs(), "") << c.scope;
    }
    // With customer id 0 the same mail request also saves the sieve directory, which customer 42
    // does not get.
    HttpResponse server = run(request("mail", 0));
    ASSERT_EQ(server.status, 200) << server.body;
    EXPECT_THAT(savedPaths(server),
                ElementsAreArray({"/var/vmail/example.test", "/var/vmail/sieve"}))
        << "the server's own backup keeps them";
    EXPECT_THAT(agent->output(), Not(HasSubstr(rootPassword)));
}

TEST_F(BackupRunTest, TheSavedDumpsLoadIntoEmptyDatabases) {
    HttpResponse r = run(request("db", 43));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string id = r.json()["data"]["snapshot_id"].get<std::string>();
    // Reads the repository with restic directly, without the agent. The password is set for the
    // restic command alone, not for the mysql or psql behind the pipe.
    std::string restic =
        fmt::format("RESTIC_PASSWORD={} restic -r {}/43 ", repoPassword, localPath);
    std::string files = runShell(restic + "ls " + id).output;
    // restic prints one path per line. The match starts at the newline, so + 1 lands on the slash
    // of /tmp, and the next line cuts at the following newline. If nothing matches, npos + 1 wraps
    // to 0 and the checks below fail on a wrong directory.
    std::string dumpDir = files.substr(files.find("\n/tmp/tamrel-backup-43-") + 1);
    dumpDir = dumpDir.substr(0, dumpDir.find('\n'));
    EXPECT_THAT(files, HasSubstr(dumpDir + "/shop.sql\n"));
    EXPECT_THAT(files, HasSubstr(dumpDir + "/pgshop.pgsql\n"));

    // Takes the file out of the snapshot, so this covers the whole way from the database through
    // restic and back.
    shell(restic + "dump " + id + " " + dumpDir + "/shop.sql | mysql shop_copy");
    EXPECT_EQ(mysqlRoot("SELECT name FROM shop_copy.items"), "chair\n");
    psqlSuperuser("CREATE DATABASE pgcopy");
    shell(restic + "dump " + id + " " + dumpDir +
          "/pgshop.pgsql | sudo -u postgres psql -q -d pgcopy >/dev/null");
    EXPECT_EQ(psqlSuperuser("SELECT v FROM t", "pgcopy"), "pg-row\n");
}

TEST_F(BackupRunTest, ARetentionBelowOneKeepsSeven) {
    Json body = request("web", 44);
    body["retention"] = -2;
    HttpResponse last;
    // Eight runs make one snapshot more than the seven kept. A count of 7 shows that -2 neither
    // removed everything nor switched the pruning off.
    for (int i = 0; i < 8; ++i) {
        last = run(body);
        ASSERT_EQ(last.status, 200) << last.body;
    }
    EXPECT_EQ(last.json()["data"]["current_snapshots"].size(), 7u);
}

TEST_F(BackupRunTest, FailuresAnswerInOrder) {
    // Bad names are refused after the repository was made.
    Json bad = request("web", 50);
    // One bad name refuses the whole request, even after a good one.
    bad["usernames"] = {"alice", "../etc"};
    HttpResponse r = run(bad);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "invalid username: ../etc");
    EXPECT_EQ(r.json()["message"], "Ungültiger Benutzername");
    EXPECT_TRUE(std::filesystem::exists(std::string(localPath) + "/50/config"));

    // The config scope goes by linux_username, so the valid usernames in the same request do not
    // help. A capital letter is enough to be refused.
    Json badConfigUser = request("config", 50);
    badConfigUser["linux_username"] = "Alice";
    EXPECT_EQ(run(badConfigUser).json()["error"], "invalid username: Alice");
    Json badDomain = request("mail", 50);
    // The two dots leave an empty label between them; the certificate domain below fails for its
    // leading hyphen.
    badDomain["mail_domains"] = {"a..b"};
    EXPECT_EQ(run(badDomain).json()["message"], "Ungültige Mail-Domain");
    Json badCert = request("ssl", 50);
    badCert["ssl_domains"] = {"-x.test"};
    EXPECT_EQ(run(badCert).json()["error"], "invalid ssl domain: -x.test");

    // With both lists empty there is nothing to dump, so the db scope has no path to save. An
    // unknown scope ends in the same error, since it selects no paths either.
    Json nothing = request("db", 50);
    nothing["databases"] = Json::array();
    nothing["postgres_databases"] = Json::array();
    r = run(nothing);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "no_paths");
    EXPECT_EQ(r.json()["message"], "Keine Backup-Pfade konfiguriert");
    EXPECT_EQ(run(request("other", 50)).json()["error"], "no_paths");

    // A home that is not there fails restic; nothing of the run stays in /tmp.
    Json missingHome = request("web", 50);
    // "ghost" is well formed and passes the name check, so the missing home comes to light in
    // restic and the answer is 500 instead of 400.
    missingHome["usernames"] = {"ghost"};
    r = run(missingHome);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Backup fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("restic backup: "));
    EXPECT_EQ(leftDumpDirs(), "");

    // The local disk is too small for what the run would save.
    std::filesystem::create_directories(std::string(localPath) + "/51");
    // Mounted on the customer's own repository directory, so only this request meets the small
    // disk.
    ASSERT_EQ(::mount("tmpfs", (std::string(localPath) + "/51").c_str(), "tmpfs", 0, "size=64m"),
              0);
    // The site scope takes in bob's home, and the sparse file counts with its full length: 4 GiB x
    // 1.2 gives the 4.8 GiB of the message.
    shell("truncate -s 4G /var/www/customers/bob/sparse");
    r = run(request("site", 51));
    // Removed before the checks: later requests save bob's home too and would have to read the 4
    // GiB.
    shell("rm /var/www/customers/bob/sparse");
    ::umount((std::string(localPath) + "/51").c_str());
    EXPECT_EQ(r.status, 507) << r.body;
    EXPECT_THAT(r.json()["message"].get<std::string>(),
                StartsWith("Nicht genug lokaler Speicher für das Backup: 64.0 MiB frei, benötigt "
                           "ca. 4.8 GiB (Zwischenspeicher unter /var/backups/run-local/51)."));
    EXPECT_EQ(r.json()["error"], r.json()["message"]);
    EXPECT_EQ(leftDumpDirs(), "");

    // A panel-state archive is made on the panel host only.
    Json panel = request("web", 52);
    // The suite's host is no panel host, so collecting the state fails and the whole run answers
    // 500 instead of saving the homes alone.
    panel["include_panel_state"] = true;
    r = run(panel);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Panel-State Sammlung fehlgeschlagen");
    EXPECT_EQ(run({{"scope", "web"}}).json()["message"], "Ungültige Anfrage");
    EXPECT_THAT(agent->output(), Not(HasSubstr(rootPassword)));
}

// Polls the job until it has ended; its last status answer.
Json waitForJob(HttpClient& client, const std::string& token) {
    Json data;
    // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value. On a
    // timeout the caller still gets the last answer, with its status "running".
    EXPECT_TRUE(wait::until(300s, [&] {
        data = client.get("/api/v1/backup/status/" + token).json()["data"];
        return data["status"] != "running";
    }));
    return data;
}

TEST_F(BackupRunTest, JobsRunInTheBackgroundAndArePolledByToken) {
    HttpResponse started = client->post("/api/v1/backup/start", request("web", 60));
    ASSERT_EQ(started.status, 202) << started.body;
    std::string token = started.json()["data"]["token"].get<std::string>();
    EXPECT_EQ(token.size(), 32u);
    Json first = client->get("/api/v1/backup/status/" + token).json()["data"];
    // A quick job may have ended before this first poll. Only when it is still running can the
    // answer be compared, and then it holds the status and nothing else.
    if (first["status"] == "running") EXPECT_EQ(first, (Json{{"status", "running"}}));

    Json done = waitForJob(*client, token);
    EXPECT_EQ(done["status"], "success") << done;
    EXPECT_FALSE(done.contains("error_msg"));
    EXPECT_THAT(done["result"]["log"].get<std::string>(), HasSubstr("Scope: web"));
    EXPECT_EQ(done["result"]["current_snapshots"].size(), 1u);
    EXPECT_EQ(done["result"]["prune_error"], "");

    Json bad = request("web", 61);
    bad["usernames"] = {"a-b"};
    // A bad username still gets 202 and a token: names are checked inside the job, and the refusal
    // arrives through the status.
    HttpResponse accepted = client->post("/api/v1/backup/start", bad);
    ASSERT_EQ(accepted.status, 202);
    std::string badToken = accepted.json()["data"]["token"].get<std::string>();
    EXPECT_NE(badToken, token);
    // Compares the whole object, so a failed job must not carry a result.
    EXPECT_EQ(waitForJob(*client, badToken),
              (Json{{"status", "failed"}, {"error_msg", "invalid username: a-b"}}));

    HttpResponse unknown = client->get("/api/v1/backup/status/00000000000000000000000000000000");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["error"], "unknown_token");
    EXPECT_EQ(unknown.json()["message"], "Job nicht gefunden");
    // A body without the required fields is refused at once with 400, unlike the bad username
    // above.
    EXPECT_EQ(client->post("/api/v1/backup/start", {{"scope", "web"}}).status, 400);
}

// A share mounted below the backup path, a tmpfs standing in for an NFS server's (the sandbox
// has none; the sandbox's /var is a mount of its own above the backup path). Its server puts links
// at the repository's "locks" and "snapshots" after the agent has checked the tree, as restic
// starts: a restic ahead of the real one plays that move. The share follows no link, so root's
// restic cannot write through it: the backup fails and the directory the link leads to stays empty.
// Backups before, and after the link is gone, go through.
TEST_F(BackupRunTest, ALinkTheSharesServerPutsBackLeadsRootsWritesNowhere) {
    const std::string share = std::string(localPath) + "/70";
    std::filesystem::create_directories(share);
    // 2 GiB is enough for the disk check, which wants at least 1 GiB free however small the homes
    // are.
    ASSERT_EQ(::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=2g"), 0);
    const char* serverRestic = "/usr/local/bin/restic";
    // Its destructor also runs when an ASSERT leaves the test early. Otherwise the mount and the
    // script in front of restic would stay for whatever runs next.
    struct Cleanup {
        std::string share;
        const char* restic;
        ~Cleanup() {
            ::umount(share.c_str());
            ::unlink(restic);
        }
    } cleanup{share, serverRestic};
    // The server's move: "locks" and "snapshots" become links to directories of root's.
    put(serverRestic,
        "#!/bin/sh\n"
        "if [ -e /run/share-server-move ]; then for a; do [ \"$a\" = backup ] && { rm -f "
        "/run/share-server-move; cd \"$RESTIC_REPOSITORY\" && mv locks locks.kept && mv snapshots "
        "snapshots.kept && ln -s /root/victim-locks locks && ln -s /root/victim-snapshots "
        "snapshots; }; done; fi\n"
        "exec /usr/bin/restic \"$@\"\n");
    ::chmod(serverRestic, 0755);
    // Confirms that the script comes before /usr/bin/restic in PATH; otherwise the move would not
    // take place.
    ASSERT_EQ(runShell("command -v restic").output, std::string(serverRestic) + "\n");
    // The targets must exist: a link to nothing would make the writes fail by itself and prove
    // nothing about the mount.
    shell("mkdir -p /root/victim-locks /root/victim-snapshots");

    HttpResponse first = run(request("web", 70));
    ASSERT_EQ(first.status, 200) << first.body;
    // The test mounted the share with flags 0, so the agent must have added nosymfollow.
    EXPECT_THAT(runShell("grep ' " + share + " ' /proc/self/mounts").output,
                HasSubstr("nosymfollow"));
    // The host's own mounts above the backup path follow their links as before.
    EXPECT_THAT(runShell("grep ' /var ' /proc/self/mounts").output,
                ::testing::AllOf(HasSubstr(" /var "), Not(HasSubstr("nosymfollow"))));

    shell("touch /run/share-server-move");
    HttpResponse r = run(request("web", 70));
    // -mindepth 1 leaves out the two directories themselves, so any output is something written
    // through a link.
    EXPECT_EQ(runShell("find /root/victim-locks /root/victim-snapshots -mindepth 1").output, "");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Backup fehlgeschlagen");
    // The text of ELOOP, which the kernel returns when a path meets a link on a nosymfollow mount.
    EXPECT_THAT(r.json()["error"].dump(), HasSubstr("too many levels of symbolic links"));
    // The link is still in place, so the move did happen and the failure above comes from it.
    EXPECT_TRUE(std::filesystem::is_symlink(share + "/locks"));

    shell("cd " + share + " && rm locks snapshots && mv locks.kept locks && mv snapshots.kept " +
          "snapshots");
    HttpResponse after = run(request("web", 70));
    EXPECT_EQ(after.status, 200) << after.body;
}

TEST_F(BackupRunTest, AJobEndsAtItsTimeLimit) {
    Config cfg;
    cfg.backupLocalPath = localPath;
    cfg.webRoot = "/var/www/customers";
    backup::BackupJobs table;
    // A limit of 0 ms has run out by the time the job starts. The handler keeps pointers to cfg
    // and table, so both are declared before it and outlive it.
    backup::BackupHandler handler{
        .cfg = &cfg, .times = {.jobTimeLimit = std::chrono::milliseconds(0)}, .jobs = &table};
    FakeRequest source;
    source.bodyText = request("web", 62).dump();
    http::Context ctx(http::Method::post, "/api/v1/backup/start", source);
    // Start answers 202 with a token even here; the time limit shows up only in the job's status.
    handler.Start(ctx);
    ASSERT_EQ(ctx.status(), 202) << ctx.responseBody();
    std::string token = Json::parse(ctx.responseBody())["data"]["token"].get<std::string>();
    Json status;
    EXPECT_TRUE(wait::until(120s, [&] {
        // Asks the table directly, as no agent serves this job. The token was just handed out, so
        // the result is dereferenced without a check.
        status = *table.statusOf(token);
        return status["status"] != "running";
    }));
    EXPECT_EQ(status["status"], "failed") << status;
    EXPECT_FALSE(status["error_msg"].get<std::string>().empty());
    background::stopAll();  // the job's thread is done with the table before it goes
}

}  // namespace
}  // namespace tamrel::test

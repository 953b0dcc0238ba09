// POST /api/v1/backup/run to the remote targets: the S3 fake, sshd over SFTP with the agent's
// key, and ProFTPD through the local stage with real lftp (skipped where lftp is not installed;
// scripts/bootstrap --test installs it). restic is Debian's own.

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/run.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/ftp_login.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"
#include "support/s3_fake.hpp"
#include "support/ssh_server.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* ftpHomeRepo = "/var/www/customers/remcust/public_html/backups/42";

std::string tree(const std::string& dir) {
    return runShell("cd '" + dir + "' && find . -type f | sort | xargs -r sha256sum").output;
}

class BackupRunRemoteTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        sshPort = freePort();
        startSSHServer("rem", {sshPort});
        s3Endpoint = startS3Fake("/srv/s3");
        std::filesystem::create_directories("/srv/s3/bucket");
        std::filesystem::create_directories("/var/www/customers/carol/public_html");
        std::ofstream("/var/www/customers/carol/public_html/index.html") << "carol\n";
        if (exec::lookPath("lftp")) {
            addFtpCustomer("remcust");
            startProftpd();
            addFtpLogin("rem_ftp", "rempw3", "remcust");
        }
        AgentOptions options;
        options.env["BACKUP_LOCAL_PATH"] = "/var/backups/remote-run";
        startAgent(options);
        HttpResponse key = client->get("/api/v1/backup/sftp-pubkey");
        ASSERT_EQ(key.status, 200) << key.body;
        std::ofstream("/run/agent-key.pub")
            << key.json()["data"]["pubkey"].get<std::string>() << "\n";
        addSSHLogin("remuser", "pw", {"/run/agent-key.pub"});
    }

    static Json request(const std::string& target) {
        return {{"scope", "web"},           {"target", target},
                {"customer_id", 42},        {"restic_password", "remote-pw-1"},
                {"usernames", {"carol"}},   {"s3_endpoint", s3Endpoint},
                {"s3_bucket", "bucket"},    {"s3_path", "tenants"},
                {"s3_access_key", "ak"},    {"s3_secret_key", "sk"},
                {"sftp_host", "127.0.0.1"}, {"sftp_port", std::to_string(sshPort)},
                {"sftp_user", "remuser"},   {"sftp_path", "/home/remuser/bk"},
                {"ftp_host", "127.0.0.1"},  {"ftp_user", "rem_ftp"},
                {"ftp_password", "rempw3"}, {"ftp_tls", "plain"}};
    }

    static HttpResponse run(const Json& body) { return client->post("/api/v1/backup/run", body); }

    static inline int sshPort = 0;
    static inline std::string s3Endpoint;
};

TEST_F(BackupRunRemoteTest, S3AndSFTP) {
    HttpResponse s3 = run(request("s3"));
    ASSERT_EQ(s3.status, 200) << s3.body;
    EXPECT_EQ(s3.json()["data"]["current_snapshots"].size(), 1u);
    EXPECT_TRUE(std::filesystem::exists("/srv/s3/bucket/tenants/42/config"));

    HttpResponse sftp = run(request("sftp"));
    ASSERT_EQ(sftp.status, 200) << sftp.body;
    EXPECT_TRUE(std::filesystem::exists("/home/remuser/bk/42/config"));
    EXPECT_THAT(fileText("/root/.ssh/config"), HasSubstr("# BEGIN tamrel-backup-sftp 127.0.0.1\n"));
}

TEST_F(BackupRunRemoteTest, FTPThroughTheStageAndAFailedUpload) {
    if (!exec::lookPath("lftp")) GTEST_SKIP() << "lftp is not installed";
    HttpResponse first = run(request("ftp"));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string stage = "/var/backups/remote-run/_ftpstage/42";
    EXPECT_EQ(tree(ftpHomeRepo), tree(stage));

    // The server refuses every change: the backup is made in the stage, the upload fails, and
    // the server keeps its copy.
    std::string before = tree(ftpHomeRepo);
    shell(std::string("find ") + ftpHomeRepo + " -type d -exec chmod 0555 {} +");
    HttpResponse refused = run(request("ftp"));
    shell(std::string("find ") + ftpHomeRepo + " -type d -exec chmod 0755 {} +");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(refused.json()["message"], "FTP-Upload des Backups fehlgeschlagen");
    EXPECT_EQ(refused.json()["data"], nullptr);
    EXPECT_EQ(tree(ftpHomeRepo), before);

    // The next run uploads both snapshots.
    HttpResponse again = run(request("ftp"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["data"]["current_snapshots"].size(), 3u);
    EXPECT_EQ(tree(ftpHomeRepo), tree(stage));
}

// A server that lists links: its repository's "locks" leads to /etc/nginx/sites-enabled and one
// key to /etc/shadow. Staged as links, they would have restic (as root) write its lock into
// nginx's sites and read the shadow file as a key. The server runs as a user of its own, so
// whatever changes outside the stage is the agent's doing.
TEST_F(BackupRunRemoteTest, FTPServerListingLinksGetsNothingWrittenOutsideTheStage) {
    if (!exec::lookPath("lftp")) GTEST_SKIP() << "lftp is not installed";
    const std::string serverRepo = "/srv/ftplinks/backups/43";
    shell("useradd -r -U -M -s /usr/sbin/nologin ftplinks && mkdir -p /srv/ftplinks/backups");
    shell(
        fmt::format("RESTIC_PASSWORD=remote-pw-1 restic -r {0} init >/dev/null && rm -r {0}/locks "
                    "&& ln -s /etc/nginx/sites-enabled {0}/locks && ln -s /etc/shadow "
                    "{0}/keys/0000000000000000000000000000000000000000000000000000000000000000 "
                    "&& chown -R -h ftplinks: /srv/ftplinks",
                    serverRepo));
    int port = startLinkListingFtp("/srv/ftplinks", "links", "linkspw5", "ftplinks");
    ASSERT_THAT(
        runShell(fmt::format("curl -sS --user links:linkspw5 ftp://127.0.0.1:{}/backups/43/", port))
            .output,
        HasSubstr("locks -> /etc/nginx/sites-enabled"));
    const std::string outside = "find /etc/nginx/sites-enabled /etc/shadow -printf '%p %s %T@\\n'";
    std::string before = runShell(outside).output;

    Json body = request("ftp");
    body["customer_id"] = 43;
    body["ftp_port"] = port;
    body["ftp_user"] = "links";
    body["ftp_password"] = "linkspw5";
    HttpResponse backup = run(body);

    EXPECT_EQ(runShell(outside).output, before);
    EXPECT_EQ(runShell("find /var/backups/remote-run/_ftpstage -type l").output, "");
    // The links are never staged, and the backup says why it cannot use the repository.
    EXPECT_EQ(backup.status, 502) << backup.body;
    EXPECT_EQ(backup.json()["message"],
              "FTP-Backup-Repository konnte nicht sicher vorbereitet werden");
    EXPECT_THAT(backup.json()["error"].get<std::string>(),
                ::testing::MatchesRegex("repository .*backups/43 holds .*backups/43/"
                                        "(locks|keys/0+), which is not a regular file or "
                                        "directory: refused before restic runs"));
}

// A link the server shows only after the stage was made: the upload, refused by the server,
// names the link.
TEST_F(BackupRunRemoteTest, ALinkThatAppearsLaterIsNamedByTheFailedUpload) {
    if (!exec::lookPath("lftp")) GTEST_SKIP() << "lftp is not installed";
    shell("id ftplater >/dev/null 2>&1 || useradd -r -U -M -s /usr/sbin/nologin ftplater");
    shell("mkdir -p /srv/ftplater/backups && chown -R ftplater: /srv/ftplater");
    int port = startLinkListingFtp("/srv/ftplater", "later", "laterpw6", "ftplater");
    Json body = request("ftp");
    body["customer_id"] = 44;
    body["ftp_port"] = port;
    body["ftp_user"] = "later";
    body["ftp_password"] = "laterpw6";
    HttpResponse first = run(body);
    ASSERT_EQ(first.status, 200) << first.body;

    shell(
        "cd /srv/ftplater/backups/44 && rm -r index && ln -s /etc/nginx/sites-enabled index && "
        "chown -h ftplater: index");
    HttpResponse second = run(body);
    EXPECT_EQ(second.status, 502) << second.body;
    EXPECT_EQ(second.json()["message"], "FTP-Upload des Backups fehlgeschlagen");
    EXPECT_THAT(second.json()["error"].get<std::string>(),
                ::testing::MatchesRegex("ftp upload: repository .*backups/44 holds "
                                        ".*backups/44/index, which is not a regular file or "
                                        "directory"));
}

}  // namespace
}  // namespace tamrel::test

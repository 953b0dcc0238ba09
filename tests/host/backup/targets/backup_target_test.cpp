// POST /api/v1/backup/test against real targets: a local directory, the project's S3 fake, sshd
// with the agent's key through root's SSH client block, and ProFTPD over plain FTP and explicit
// and implicit FTPS driven by real lftp, with Debian's own restic. The FTP cases are skipped where
// lftp is not installed (scripts/bootstrap --test installs it).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
using ::testing::Not;

// Handed to the agent as BACKUP_LOCAL_PATH. Nothing in the setup may create it, because the local
// test first asserts that it is absent.
constexpr const char* localPath = "/var/backups/bt-local";
constexpr const char* testRepoPassword = "sandbox-test-repo-pw";
// Shared by both FTP logins. It has to stay a string that occurs nowhere else, since the tests
// search the lftp log and the agent's output for it.
constexpr const char* ftpPassword = "PwSecret4711";
// Where the FTP logins land on disk, so the tests can check a remote path such as data/bk directly
// in the filesystem.
constexpr const char* ftpHome = "/var/www/customers/btcust/public_html";
constexpr const char* lftpLog = "/run/bt-bin/lftp.log";
// Each injected command tries to touch this file, so its existence means that some quoting gave
// way and a command ran.
constexpr const char* marker = "/tmp/pwned";
// Expected both for a wrong password and for a certificate that fails the check; the answer does
// not tell the two apart.
constexpr const char* ftpFailed =
    "FTP-Verbindung fehlgeschlagen (Login/TLS/Pfad/Schreibrechte prüfen)";

// Looks in the test process's own PATH. Suite setup and the FTP cases ask the same question, so a
// case runs only where the FTP server was also started.
bool lftpInstalled() {
    return exec::lookPath("lftp").has_value();
}

// lftp in front of the real one, writing each argument list to a log the tests read.
std::string recordingLftpPath() {
    // An ofstream does not create directories, and the log is written to this one too.
    std::filesystem::create_directories("/run/bt-bin");
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it is made executable. "$*" joins the arguments into one log entry, while "$@" hands them to
    // the real lftp unchanged, odd characters included. The real path is looked up here; value()
    // throws without lftp, so call this only after lftpInstalled().
    std::ofstream("/run/bt-bin/lftp")
        << fmt::format("#!/bin/bash\nprintf '%s\\n' \"$*\" >> {}\nexec {} \"$@\"\n", lftpLog,
                       exec::lookPath("lftp").value());
    std::filesystem::permissions("/run/bt-bin/lftp", std::filesystem::perms(0755));
    // In front, so that the wrapper is found before the real lftp; the rest of PATH stays for the
    // other tools the agent runs.
    return "/run/bt-bin:" + std::string(std::getenv("PATH"));
}

// ProFTPD with TLS offered on port 21 and required from the first byte on port 990.
void enableFtps() {
    // Without the module ProFTPD skips the IfModule sections below without complaint, and port 990
    // would then speak plain FTP.
    shell("sed -i 's/^#LoadModule mod_tls.c$/LoadModule mod_tls.c/' /etc/proftpd/modules.conf");
    // Self-signed on purpose: the FTPS test needs a certificate that fails the check. -nodes
    // leaves the key without a passphrase, so the server can start unattended.
    shell(
        "mkdir -p /etc/ssl/ftp && openssl req -x509 -newkey rsa:2048 -nodes -keyout "
        "/etc/ssl/ftp/key.pem -out /etc/ssl/ftp/cert.pem -days 2 -subj /CN=127.0.0.1 2>/dev/null");
    // Written into both servers below, because a ProFTPD virtual host does not inherit the
    // settings of the main server. The login directives are spelled out in the virtual host for
    // the same reason.
    const std::string tls =
        "  TLSEngine on\n"
        "  TLSProtocol TLSv1.2 TLSv1.3\n"
        "  TLSRSACertificateFile /etc/ssl/ftp/cert.pem\n"
        "  TLSRSACertificateKeyFile /etc/ssl/ftp/key.pem\n";
    // TLSRequired off keeps plain logins working on port 21 beside explicit FTPS. UseImplicitSSL
    // makes port 990 expect the handshake before any FTP command. NoSessionReuseRequired accepts
    // data connections that do not resume the TLS session of the control connection.
    std::ofstream("/etc/proftpd/conf.d/01-bt-tls.conf")
        << "<IfModule mod_tls.c>\n"
        << tls
        << "  TLSOptions NoSessionReuseRequired\n"
           "  TLSRequired off\n"
           "</IfModule>\n"
           "<VirtualHost 127.0.0.1>\n"
           "  Port 990\n"
           "  AuthUserFile /etc/proftpd/ftpd.passwd\n"
           "  DefaultRoot ~\n"
           "  RequireValidShell off\n"
           "  <IfModule mod_tls.c>\n"
        << tls
        << "  TLSOptions UseImplicitSSL NoSessionReuseRequired\n"
           "  TLSRequired on\n"
           "  </IfModule>\n"
           "</VirtualHost>\n";
}

// One agent and one set of servers serve the whole suite, so files on disk, SSH blocks and the
// lftp log carry over from test to test.
class BackupTargetTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        sshPort = freePort();
        startSSHServer("bt", {sshPort});
        s3Endpoint = startS3Fake("/srv/s3");
        // The fake keeps a bucket as a directory under its root, which is also how the S3 test
        // finds the repository's files.
        std::filesystem::create_directories("/srv/s3/bucket");
        // The environment has to be complete before startAgent; the agent gets it when it starts.
        AgentOptions options;
        options.env["BACKUP_LOCAL_PATH"] = localPath;
        options.env["BACKUP_TEST_REPO_PASSWORD"] = testRepoPassword;
        if (lftpInstalled()) {
            addFtpCustomer("btcust");
            // Before startProftpd, so that the server reads the TLS configuration when it starts.
            enableFtps();
            startProftpd();
            addFtpLogin("bt_ftp", ftpPassword, "btcust");
            // The quote is part of a valid login name, so the hostile cases can show that quoting
            // preserves it and does not merely reject it.
            addFtpLogin("o'neil", ftpPassword, "btcust");
            options.env["PATH"] = recordingLftpPath();
        }
        startAgent(options);

        // The key pair belongs to the agent, so the SSH logins can only be set up once it is
        // running and has answered with its public key.
        HttpResponse key = client->get("/api/v1/backup/sftp-pubkey");
        ASSERT_EQ(key.status, 200) << key.body;
        std::ofstream("/run/agent-key.pub")
            << key.json()["data"]["pubkey"].get<std::string>() << "\n";
        addSSHLogin("bkuser", "pw", {"/run/agent-key.pub"});
        // Same kind of account but without an authorized key, for the refused SFTP login.
        addSSHLogin("nokey", "pw", {});
    }

    static HttpResponse test(Json body) { return client->post("/api/v1/backup/test", body); }

    // Valid request that the tests then bend field by field. The slashes around the path are
    // deliberate: the directory is expected at data/bk below the FTP home. An empty tls value
    // selects explicit FTPS.
    static Json ftpTarget(const std::string& tls) {
        return {{"target", "ftp"},         {"ftp_host", "127.0.0.1"},
                {"ftp_user", "bt_ftp"},    {"ftp_password", ftpPassword},
                {"ftp_path", "/data/bk/"}, {"ftp_tls", tls}};
    }

    // Static because SetUpTestSuite runs once, while each test gets a new fixture object.
    static inline int sshPort = 0;
    static inline std::string s3Endpoint;
};

// Pass nullptr as the error for a success: it becomes JSON null, which is what a successful answer
// carries.
void expectAnswer(const HttpResponse& r, long status, const Json& error,
                  const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.json()["data"], nullptr);
    EXPECT_EQ(r.json()["error"], error) << r.body;
    EXPECT_EQ(r.json()["message"], message);
}

TEST_F(BackupTargetTest, RefusedRequests) {
    HttpResponse noTarget = test({{"target", ""}});
    EXPECT_EQ(noTarget.status, 400);
    EXPECT_EQ(noTarget.json()["message"], "Bad Request");
    // Target names are case-sensitive: "s3" is known, "S3" is not.
    expectAnswer(test({{"target", "S3"}}), 400, "unknown target", "Unbekanntes Backup-Ziel");
    expectAnswer(test({{"target", "s3"}, {"s3_bucket", "b"}, {"s3_access_key", "k"}}), 400,
                 "missing s3 fields", "Bucket, Access Key und Secret Key sind erforderlich");
    expectAnswer(test({{"target", "sftp"}, {"sftp_host", "127.0.0.1"}}), 400, "missing sftp fields",
                 "SFTP-Host und -Benutzer sind erforderlich");
    // Host and user are present, so the field check passes and the port fails later, while the SSH
    // login is being set up. Hence 500 and not 400.
    expectAnswer(
        test({{"target", "sftp"}, {"sftp_host", "h"}, {"sftp_user", "u"}, {"sftp_port", "22a"}}),
        500, "invalid sftp port", "SFTP-Authentifizierung konnte nicht eingerichtet werden");
    expectAnswer(test({{"target", "ftp"}}), 400, "missing ftp_host", "FTP-Host ist erforderlich");
}

TEST_F(BackupTargetTest, LocalDirectoryIsMadeOrFound) {
    // Otherwise the check below could pass on a directory that the agent did not make.
    ASSERT_FALSE(std::filesystem::exists(localPath));
    // Without local_path the agent falls back to BACKUP_LOCAL_PATH.
    expectAnswer(test({{"target", "local"}}), 200, nullptr, "Lokales Verzeichnis erreichbar");
    EXPECT_EQ(modeOf(localPath), 0750u);
    expectAnswer(test({{"target", "local"}, {"local_path", "/srv/other/bk"}}), 200, nullptr,
                 "Lokales Verzeichnis erreichbar");
    EXPECT_TRUE(std::filesystem::is_directory("/srv/other/bk"));
    // The test of the target must leave nothing behind in the directory.
    EXPECT_TRUE(std::filesystem::is_empty("/srv/other/bk"));
    // /etc/hostname is a regular file, so making a directory below it fails even for root, where a
    // permission bit would not stop the agent.
    HttpResponse blocked = test({{"target", "local"}, {"local_path", "/etc/hostname/bk"}});
    expectAnswer(blocked, 502, "mkdir /etc/hostname/bk: Not a directory",
                 "Lokales Verzeichnis nicht erreichbar");
}

TEST_F(BackupTargetTest, S3OpensOrCreatesTheTestRepository) {
    // The extra slashes after the endpoint and around the path must not show up in the object
    // names: "/x/y/" ends up as bucket/x/y.
    Json body = {{"target", "s3"},     {"s3_endpoint", s3Endpoint + "/"}, {"s3_bucket", "bucket"},
                 {"s3_path", "/x/y/"}, {"s3_access_key", "ak"},           {"s3_secret_key", "sk"}};
    expectAnswer(test(body), 200, nullptr, "S3-Verbindung erfolgreich");
    EXPECT_TRUE(std::filesystem::exists("/srv/s3/bucket/x/y/_tamrel_connection_test/config"));

    // There now: opened by the listing alone, the repository left as it was.
    const char* config = "/srv/s3/bucket/x/y/_tamrel_connection_test/config";
    // Making the repository anew would rewrite config, so an unchanged time shows that the second
    // call only opened it.
    auto configBefore = std::filesystem::last_write_time(config);
    expectAnswer(test(body), 200, nullptr, "S3-Verbindung erfolgreich");
    EXPECT_EQ(std::filesystem::last_write_time(config), configBefore);

    // Nothing listens on port 1, so the connection is refused at once. The error has to name the
    // address so that an administrator sees what was tried.
    body["s3_endpoint"] = "http://127.0.0.1:1";
    HttpResponse down = test(body);
    EXPECT_EQ(down.status, 502) << down.body;
    EXPECT_EQ(down.json()["message"], "S3-Verbindung fehlgeschlagen");
    EXPECT_THAT(down.json()["error"].get<std::string>(), HasSubstr("127.0.0.1:1"));
}

TEST_F(BackupTargetTest, SFTPReachesTheServerWithTheAgentsKey) {
    // No password is sent: the login can only succeed with the agent's key.
    Json body = {{"target", "sftp"},
                 {"sftp_host", "127.0.0.1"},
                 {"sftp_port", std::to_string(sshPort)},
                 {"sftp_user", "bkuser"},
                 {"sftp_path", "/home/bkuser/repos/"}};
    expectAnswer(test(body), 200, nullptr, "SFTP-Verbindung erfolgreich");
    const std::string repo = "/home/bkuser/repos/_tamrel_connection_test";
    EXPECT_TRUE(std::filesystem::exists(repo + "/config"));
    // Made with the password of the setting.
    EXPECT_EQ(runShell(fmt::format("RESTIC_PASSWORD={} restic -r {} cat config >/dev/null 2>&1",
                                   testRepoPassword, repo))
                  .status,
              0);
    // The second call meets an existing repository and must open it instead of failing on it.
    expectAnswer(test(body), 200, nullptr, "SFTP-Verbindung erfolgreich");

    // A login that does not hold the agent's key is refused by the server.
    body["sftp_user"] = "nokey";
    // Its own home, so that the path is not what makes this fail.
    body["sftp_path"] = "/home/nokey/repos";
    HttpResponse refused = test(body);
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(refused.json()["message"],
              "SFTP-Verbindung fehlgeschlagen (Host/Benutzer/Schlüssel/Pfad/Schreibrechte prüfen)");
    // The text comes from the tools underneath, so only its presence is checked.
    EXPECT_FALSE(refused.json()["error"].get<std::string>().empty());
}

TEST_F(BackupTargetTest, FTPPlainAndExplicitAndImplicitFTPS) {
    if (!lftpInstalled()) GTEST_SKIP() << "lftp is not installed";
    Json plain = ftpTarget("plain");
    plain["ftp_port"] = "abc";  // not a port: 21
    expectAnswer(test(plain), 200, nullptr, "FTP-Verbindung erfolgreich (FTP (unverschlüsselt))");
    EXPECT_TRUE(std::filesystem::is_directory(std::string(ftpHome) + "/data/bk"));

    Json wrong = ftpTarget("plain");
    wrong["ftp_password"] = "nope";
    HttpResponse refused = test(wrong);
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(refused.json()["message"], ftpFailed);

    Json explicitTls = ftpTarget("");
    // Needed because no authority vouches for the sandbox's certificate.
    explicitTls["ftp_no_check_cert"] = true;
    expectAnswer(test(explicitTls), 200, nullptr, "FTP-Verbindung erfolgreich (FTPS)");
    // The self-signed certificate fails the check when it is made.
    explicitTls["ftp_no_check_cert"] = false;
    HttpResponse untrusted = test(explicitTls);
    EXPECT_EQ(untrusted.status, 502) << untrusted.body;
    EXPECT_EQ(untrusted.json()["message"], ftpFailed);

    Json implicitTls = ftpTarget("implicit");
    implicitTls["ftp_port"] = "990";
    implicitTls["ftp_no_check_cert"] = true;
    // A relative path, and a different one from the earlier steps, so the directory found below
    // can only come from this login.
    implicitTls["ftp_path"] = "implicit";
    expectAnswer(test(implicitTls), 200, nullptr, "FTP-Verbindung erfolgreich (FTPS)");
    EXPECT_TRUE(std::filesystem::is_directory(std::string(ftpHome) + "/implicit"));

    // The password reached lftp through its environment only.
    EXPECT_THAT(fileText(lftpLog), HasSubstr("--env-password"));
    EXPECT_THAT(fileText(lftpLog), Not(HasSubstr(ftpPassword)));
    EXPECT_THAT(agent->output(), Not(HasSubstr(ftpPassword)));
}

TEST_F(BackupTargetTest, HostileUsersAndPathsNeverRunACommand) {
    if (!lftpInstalled()) GTEST_SKIP() << "lftp is not installed";
    struct Case {
        std::string user, path;
        long status;  // 200: the directory was made under exactly that name
    };
    // The lone backslash in the first user aims to escape a closing quote, so that the path after
    // it would be read as commands; that login does not exist, hence 502. Quotes, substitutions
    // and wildcards are legal in names and must arrive literally. Line breaks and NUL are refused
    // with 400. The last path gives its length, 19, because a plain literal would end at the NUL
    // after "a".
    const std::vector<Case> cases = {
        {"a\\", ";!touch /tmp/pwned;#", 502},
        {"bt_ftp", "a\\';!touch /tmp/pwned;#", 200},
        {"bt_ftp", "x'; !touch /tmp/pwned; echo '", 200},
        {"bt_ftp", "$(touch /tmp/pwned)`touch /tmp/pwned`", 200},
        {"bt_ftp", "q\"!touch /tmp/pwned\"", 200},
        {"bt_ftp", "back\\\\slash\\", 200},
        {"bt_ftp", "st*r?[x]", 200},
        {"o'neil", "oneil", 200},
        {"bt_ftp", "a\n!touch /tmp/pwned", 400},
        {"bt_ftp\r\n!touch /tmp/pwned", "p", 400},
        {"bt_ftp", std::string("a\0!touch /tmp/pwned", 19), 400},
    };
    for (const Case& c : cases) {
        Json body = ftpTarget("plain");
        body["ftp_user"] = c.user;
        body["ftp_path"] = c.path;
        HttpResponse r = test(body);
        EXPECT_EQ(r.status, c.status) << c.user << " " << c.path << ": " << r.body;
        if (c.status == 200) {
            // Slashes inside a hostile path still separate directories: "x'; !touch /tmp/pwned;
            // echo '" becomes three levels, "x'; !touch ", "tmp" and "pwned; echo '". The lookup
            // on disk splits it the same way.
            EXPECT_TRUE(std::filesystem::is_directory(std::string(ftpHome) + "/" + c.path))
                << c.path;
        }
        // Checked after each case, whatever its status, so that the first failure names the input
        // that ran a command.
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.user << " " << c.path;
    }
}

}  // namespace
}  // namespace tamrel::test

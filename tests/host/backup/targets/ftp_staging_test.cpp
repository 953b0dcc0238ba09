// FTP targets through the local stage, against the sandbox's ProFTPD with real lftp and Debian's
// own restic. Skipped where lftp is not
// installed (scripts/bootstrap --test installs it).

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/targets/ftp_staging.hpp"
#include "core/exec/run.hpp"
#include "support/files.hpp"
#include "support/ftp_login.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::runShell;
using test::shell;
using ::testing::HasSubstr;

constexpr const char* serverHome = "/var/www/customers/stagecust/public_html";
// The label "server" that the tests pass ends up as backups/server below the FTP home.
constexpr const char* serverRepo = "/var/www/customers/stagecust/public_html/backups/server";
constexpr const char* repoPassword = "stage-pass-1";

// Every file below `dir` with its digest, one per line, sorted: what "equal" means here.
std::string tree(const std::string& dir) {
    // Paths are taken relative to `dir`, so a stage and a server directory compare equal wherever
    // they lie. Modes, times and empty directories do not count. With -r, xargs runs nothing for
    // an empty tree; otherwise sha256sum would read standard input.
    return runShell("cd '" + dir + "' && find . -type f | sort | xargs -r sha256sum").output;
}

// `args` is left unquoted so that it can hold several words, as in "backup /srv/data".
void restic(const std::string& repo, const std::string& args) {
    shell(fmt::format("RESTIC_PASSWORD={} restic -r '{}' {} >/dev/null", repoPassword, repo, args));
}

// The tests build on each other and must run in the order written: the first one puts the
// repository on the server that the later ones read, download and try to overwrite.
class FtpStagingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only returns here; SetUp does the skipping for each test.
        if (!exec::lookPath("lftp")) return;
        test::addFtpCustomer("stagecust");
        test::startProftpd();
        test::addFtpLogin("stage_ftp", "stagepw7", "stagecust");
        shell("mkdir -p /srv/data && echo hello > /srv/data/a.txt");
    }

    void SetUp() override {
        if (!exec::lookPath("lftp")) GTEST_SKIP() << "lftp is not installed";
        cfg_.backupLocalPath = "/var/backups/tamrel";
    }

    RestoreLikeFTP ftp_{.ftpHost = "127.0.0.1",
                        .ftpPassword = "stagepw7",
                        .ftpPort = 21,
                        .ftpTLS = "plain",
                        .ftpUser = "stage_ftp"};
    Config cfg_;
    // Keeps a pointer to cfg_, so the path that SetUp assigns later is the one the handler sees.
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(FtpStagingTest, FirstStageFromAnEmptyServerAndUploadsThatMirrorIt) {
    std::string stage = handler_.ftpStageDir("server");
    // Later tests delete this directory recursively, so its exact place is pinned down first.
    ASSERT_EQ(stage, "/var/backups/tamrel/_ftpstage/server");
    ASSERT_TRUE(ensureFTPStageLocal({}, stage, ftp_, "server"));
    EXPECT_TRUE(std::filesystem::is_directory(stage));
    EXPECT_EQ(test::modeOf(stage), 0700u);
    // An empty server is a success that yields an empty stage; the missing config tells that a
    // repository still has to be made.
    EXPECT_FALSE(std::filesystem::exists(stage + "/config"));

    restic(stage, "init");
    restic(stage, "backup /srv/data");
    ASSERT_TRUE(lftpMirrorUp({}, stage, ftp_, "server"));
    EXPECT_EQ(tree(serverRepo), tree(stage));
    // Two empty trees would be equal as well, so this makes sure that something was uploaded.
    EXPECT_THAT(tree(serverRepo), HasSubstr("./config\n"));

    // The upload deletes what the stage lacks.
    shell(std::string("echo stray > ") + serverRepo + "/stray && chown stagecust: " + serverRepo +
          "/stray");
    // A further snapshot, so that the same upload has to add files as well as delete the stray
    // one.
    restic(stage, "backup /srv/data");
    ASSERT_TRUE(lftpMirrorUp({}, stage, ftp_, "server"));
    EXPECT_EQ(tree(serverRepo), tree(stage));
}

TEST_F(FtpStagingTest, AReadyStageIsUsedWithoutContactingTheServer) {
    std::string stage = handler_.ftpStageDir("server");
    // Left by the test before; without it there would be no ready stage to use.
    ASSERT_TRUE(std::filesystem::exists(stage + "/config"));
    RestoreLikeFTP unreachable = ftp_;
    // Wrong password and a port without a server: any attempt to connect would fail, so success
    // shows that the local stage was enough.
    unreachable.ftpPassword = "wrong";
    unreachable.ftpPort = 1;
    EXPECT_TRUE(ensureFTPStageLocal({}, stage, unreachable, "server"));
}

TEST_F(FtpStagingTest, ServerRepositoryIsDownloadedWhole) {
    std::string stage = handler_.ftpStageDir("server");
    // Forces a download, since a stage that is present would be used as it is.
    std::filesystem::remove_all(stage);
    ASSERT_TRUE(handler_.ensureFTPReadable({}, ftp_, "server"));
    EXPECT_EQ(tree(stage), tree(serverRepo));
    // The partial download sits beside the stage and must be gone once the stage is complete.
    EXPECT_FALSE(std::filesystem::exists(stage + ".tamrel-partial"));
    restic(stage, "check");
}

TEST_F(FtpStagingTest, ACutOffDownloadFailsAndLeavesBothSidesAlone) {
    std::string stage = handler_.ftpStageDir("server");
    std::filesystem::remove_all(stage);
    std::string before = tree(serverRepo);
    // One pack the FTP login cannot read: the download stops short of it.
    std::string pack =
        runShell(std::string("find ") + serverRepo + "/data -type f | head -n 1").output;
    // Drops the line feed that ends the output of head, which would otherwise be part of the path.
    pack.pop_back();
    std::filesystem::permissions(pack, std::filesystem::perms::none);

    auto staged = ensureFTPStageLocal({}, stage, ftp_, "server");
    // Restored before the assertion, which leaves the test on failure and would keep the pack
    // unreadable for the next one.
    std::filesystem::permissions(pack, std::filesystem::perms(0600));
    ASSERT_FALSE(staged);
    // The failure must not pass for an empty server: the caller would start a new repository, and
    // uploading it would delete the backups that are there.
    EXPECT_EQ(staged.error().text(),
              "bestehendes FTP-Backup-Repo konnte nicht lokal bereitgestellt werden — Abbruch, um "
              "die vorhandenen Backups nicht zu überschreiben");
    // A stage with a config counts as ready, so a broken download must not leave one behind.
    EXPECT_FALSE(std::filesystem::exists(stage + "/config"));
    EXPECT_FALSE(std::filesystem::exists(stage + ".tamrel-partial"));
    EXPECT_EQ(tree(serverRepo), before);
}

TEST_F(FtpStagingTest, AnUploadOverAnotherRepositoryChangesNothingThere) {
    Config other;
    other.backupLocalPath = "/var/backups/other-server";
    BackupHandler otherHandler{.cfg = &other};
    std::string stage = otherHandler.ftpStageDir("server");
    std::filesystem::create_directories(stage);
    // A separate init gives this repository an identity of its own, although password, data and
    // label are the same as on the server.
    restic(stage, "init");
    restic(stage, "backup /srv/data");
    std::string before = tree(serverRepo);
    // The refusal depends on a repository being there already.
    ASSERT_THAT(before, HasSubstr("./config\n"));

    auto uploaded = lftpMirrorUp({}, stage, ftp_, "server");
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().text(),
              "ftp upload: backups/server on the server holds another repository than the stage "
              "/var/backups/other-server/_ftpstage/server");
    // The upload also deletes, so the comparison has to come before the first change on the
    // server.
    EXPECT_EQ(tree(serverRepo), before);
}

}  // namespace
}  // namespace tamrel::backup

// The snapshot listing, forget and browse routes on repositories made with Debian's own restic,
// on a local path and on the
// sandbox's ProFTPD through the FTP stage.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "core/exec/run.hpp"
#include "support/fake_request.hpp"
#include "support/ftp_login.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::runShell;
using test::shell;
using ::testing::HasSubstr;

// Runs the backup handler's snapshot routes in process against real restic repositories and
// compares the answers with what restic itself reports. The suite setup fills one repository for
// customer 7, which the listing and browse tests read without changing it. A test sends its JSON
// body through call(), which builds the context, runs the route and hands back the status with the
// parsed body. Tests that forget snapshots make a repository of their own, so the two snapshots
// the listing counts stay in place whatever the test order.
constexpr const char* localPath = "/var/backups/snaps";
constexpr const char* repoPassword = "snap-pass-3";

struct Answer {
    int status;
    Json body;
};

// The arguments stay unquoted so that the shell splits them into words, as in "backup /srv/site";
// a path with blanks would have to bring its own quotes. The password comes through the
// environment, so restic does not prompt for it.
void restic(const std::string& repo, const std::string& args) {
    shell(fmt::format("RESTIC_PASSWORD={} restic -r '{}' {} >/dev/null", repoPassword, repo, args));
}

// The ids of the repository's snapshots, oldest first.
std::vector<std::string> snapshotIDs(const std::string& repo) {
    // Messages on stderr are dropped so that the output parses as one JSON array.
    auto listed = runShell(fmt::format(
        "RESTIC_PASSWORD={} restic -r '{}' snapshots --json 2>/dev/null", repoPassword, repo));
    std::vector<std::string> ids;
    for (const Json& s : Json::parse(listed.output)) ids.push_back(s["id"].get<std::string>());
    return ids;
}

class SnapshotRoutesTest : public ::testing::Test {
  protected:
    // Runs once for the suite. Saving the same tree twice gives the two snapshots the listing
    // expects; the empty directory and the symbolic link are there for the browse test.
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /srv/site/a/b /srv/site/empty && echo one > /srv/site/a/b/c.txt && "
            "echo two > /srv/site/top.txt && ln -s top.txt /srv/site/link");
        restic(repo7(), "init");
        restic(repo7(), "backup /srv/site");
        restic(repo7(), "backup /srv/site");
    }

    void SetUp() override { cfg_.backupLocalPath = localPath; }

    static std::string repo7() { return std::string(localPath) + "/7"; }

    static Json local(std::uint64_t customer = 7) {
        return {{"target", "local"}, {"customer_id", customer}, {"restic_password", repoPassword}};
    }

    // Takes the route as a member function pointer, so one helper serves listing, forget and
    // browse. Errors have to come as JSON too, since the parse throws on anything else.
    Answer call(void (BackupHandler::*route)(http::Context&) const, const Json& body,
                const std::string& user = "alice") const {
        test::FakeRequest source;
        source.bodyText = body.dump();
        http::Context ctx(http::Method::post, "/api/v1/backup/" + user, source);
        ctx.addParam("username", user);
        (handler_.*route)(ctx);
        return {ctx.status(), Json::parse(ctx.responseBody())};
    }

    // Declared before handler_, which keeps a pointer to it. SetUp() can therefore set the local
    // path after both are built.
    Config cfg_;
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(SnapshotRoutesTest, ListingOfAMissingAndOfAFilledRepository) {
    // No repository was made for customer 99; that counts as an empty list, not as an error.
    Answer missing = call(&BackupHandler::Snapshots, local(99));
    EXPECT_EQ(missing.status, 200) << missing.body;
    EXPECT_EQ(missing.body["data"], Json::array());

    // The user name of the path has no effect.
    Answer listed = call(&BackupHandler::Snapshots, local(), "someone-else");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.body["data"].size(), 2u);
    EXPECT_EQ(listed.body["data"][0]["paths"], Json::array({"/srv/site"}));
    EXPECT_EQ(listed.body["message"], "OK");

    // This repository exists, so failing to open it has to show as 500 and not as the empty list
    // above.
    Answer wrongPassword =
        call(&BackupHandler::Snapshots,
             Json{{"target", "local"}, {"customer_id", 7}, {"restic_password", "not-it"}});
    EXPECT_EQ(wrongPassword.status, 500);
    EXPECT_EQ(wrongPassword.body["message"], "Failed to list snapshots");
    EXPECT_THAT(wrongPassword.body["error"].get<std::string>(), HasSubstr("restic snapshots: "));
}

TEST_F(SnapshotRoutesTest, ForgetChecksItsBodyAndAnswersWhatRemains) {
    Json noPassword = {{"target", "local"}, {"customer_id", 7}, {"snapshot_id", "latest"}};
    Answer refused = call(&BackupHandler::ForgetSnapshot, noPassword);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["message"], "Bad Request");
    // Three hex digits, eight characters that are not all hex, and a word shaped like an option:
    // all get the same refusal.
    for (const char* bad : {"abc", "xyz12345", "--keep-last=0"}) {
        Json body = local();
        body["snapshot_id"] = bad;
        Answer answer = call(&BackupHandler::ForgetSnapshot, body);
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_EQ(answer.body["error"], "invalid snapshot id") << bad;
        EXPECT_EQ(answer.body["message"], "Ungültige Snapshot-ID") << bad;
    }

    shell("mkdir -p /srv/forget && echo f > /srv/forget/f");
    // The directory is named after the customer id, so local(8) below reaches this repository.
    std::string repo = std::string(localPath) + "/8";
    restic(repo, "init");
    restic(repo, "backup /srv/forget");
    restic(repo, "backup /srv/forget");
    std::vector<std::string> before = snapshotIDs(repo);
    Json body = local(8);
    // Abbreviated, in capitals, with blanks around it.
    body["snapshot_id"] = " " + before[0].substr(0, 8) + " ";
    // The reference points into the JSON value, so the id changes in place: " 1a2b3c4d " becomes "
    // 1A2B3C4D ". The route has to trim it and fold its case before it matches a snapshot.
    for (char& c : body["snapshot_id"].get_ref<std::string&>()) c = static_cast<char>(toupper(c));
    Answer forgot = call(&BackupHandler::ForgetSnapshot, body);
    ASSERT_EQ(forgot.status, 200) << forgot.body;
    ASSERT_EQ(forgot.body["data"].size(), 1u);
    EXPECT_EQ(forgot.body["data"][0]["id"], before[1]);
    // Asks restic itself, so an answer that merely left the entry out would not pass.
    EXPECT_EQ(snapshotIDs(repo), std::vector<std::string>{before[1]});
}

TEST_F(SnapshotRoutesTest, BrowseListsOneLevelWithFoldedDirectories) {
    Json body = local();
    body["snapshot_id"] = "LATEST";
    // Replaces the path in the captured body and keeps the rest, so successive calls browse the
    // same snapshot. The status check is not fatal because ASSERT cannot be used in a lambda that
    // returns a value.
    auto names = [&](const std::string& path) {
        body["path"] = path;
        Answer answer = call(&BackupHandler::Browse, body);
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return answer.body["data"];
    };
    // An empty path means the root. The backup holds only /srv/site, so the root shows the one
    // parent directory, srv, and nothing from deeper levels.
    Json top = names("");
    ASSERT_EQ(top.size(), 1u) << top;
    EXPECT_EQ(top[0]["name"], "srv");
    EXPECT_EQ(names("/"), top);

    Json site = names("/srv/site/");
    // The path is cleaned as text: the double slash collapses and "x/.." cancels out, although the
    // setup made no /srv/x.
    EXPECT_EQ(names("/srv//x/../site"), site);
    std::map<std::string, std::string> types;
    for (const Json& e : site) types[e["name"].get<std::string>()] = e["type"].get<std::string>();
    EXPECT_EQ(types, (std::map<std::string, std::string>{
                         {"a", "dir"}, {"empty", "dir"}, {"link", "file"}, {"top.txt", "file"}}));
    for (const Json& e : site) {
        if (e["name"] == "top.txt") {
            // "two" and the newline echo adds make four bytes.
            EXPECT_EQ(e["size"], 4);
        }
        EXPECT_EQ(e["path"], "/srv/site/" + e["name"].get<std::string>());
    }
    // A directory without entries gives null here, not the empty array the snapshot listing gives.
    EXPECT_TRUE(names("/srv/site/empty").is_null());
}

TEST_F(SnapshotRoutesTest, ABrowsePathNeverBecomesAnOptionOfRestic) {
    // The first path would make restic run touch if it were taken as an option, so the marker's
    // absence shows that no such command ran.
    const std::string marker = "/tmp/browse-marker";
    for (const std::string& path :
         std::vector<std::string>{"--password-command=touch " + marker, "-o=x", "relative/path"}) {
        Json body = local();
        body["snapshot_id"] = "latest";
        body["path"] = path;
        Answer answer = call(&BackupHandler::Browse, body);
        EXPECT_EQ(answer.status, 400) << path << ": " << answer.body;
        EXPECT_FALSE(std::filesystem::exists(marker)) << path;
    }
    Json bad = local();
    bad["snapshot_id"] = "abc";
    EXPECT_EQ(call(&BackupHandler::Browse, bad).body["error"], "invalid snapshot id");
}

TEST_F(SnapshotRoutesTest, ForgetOnAnFtpTargetUploadsTheStage) {
    if (!exec::lookPath("lftp")) GTEST_SKIP() << "lftp is not installed";
    test::addFtpCustomer("snapcust");
    test::startProftpd();
    test::addFtpLogin("snap_ftp", "snappw4", "snapcust");
    const std::string serverRepo = "/var/www/customers/snapcust/public_html/backups/server";
    restic(serverRepo, "init");
    restic(serverRepo, "backup /srv/site/a");
    restic(serverRepo, "backup /srv/site/a");
    // The repository was written directly on disk, not over FTP, so its files are handed to the
    // customer the FTP login belongs to.
    shell("chown -R snapcust: /var/www/customers/snapcust/public_html/backups");
    std::vector<std::string> before = snapshotIDs(serverRepo);

    Json body = {{"target", "ftp"},         {"restic_password", repoPassword},
                 {"ftp_host", "127.0.0.1"}, {"ftp_port", 21},
                 {"ftp_user", "snap_ftp"},  {"ftp_password", "snappw4"},
                 {"ftp_tls", "plain"},      {"snapshot_id", before[0]}};
    Answer listed = call(&BackupHandler::Snapshots, body);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.body["data"].size(), 2u);

    Answer forgot = call(&BackupHandler::ForgetSnapshot, body);
    ASSERT_EQ(forgot.status, 200) << forgot.body;
    EXPECT_EQ(forgot.body["data"].size(), 1u);
    // The server's copy lost the snapshot too.
    EXPECT_EQ(snapshotIDs(serverRepo), std::vector<std::string>{before[1]});

    // An upload that fails still answers the list: the login is gone now.
    body["snapshot_id"] = before[1];
    shell("sed -i '/^snap_ftp:/d' /etc/proftpd/ftpd.passwd");
    Answer offline = call(&BackupHandler::ForgetSnapshot, body);
    EXPECT_EQ(offline.status, 200) << offline.body;
    // before[1] was the last snapshot, so forgetting it leaves an empty array.
    EXPECT_EQ(offline.body["data"], Json::array());
}

}  // namespace
}  // namespace tamrel::backup

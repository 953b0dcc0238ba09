// Core, plugin and theme updates through the API with the sandbox's wp fake: the snapshot before
// a core update lands only in root's own snapshot directory, the newest alone stays, and the
// export before a rollback is the customer's alone.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/gunzip_text.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string snapshots = "/var/www/customers/alice/.wp-snapshots";

// The part of a request body that locates a site. With wp_path "/" the installation is the
// document root itself, which is why the expected --path ends in public_html.
Json where(const std::string& user) {
    return Json{{"linux_username", user},
                {"document_root", "/var/www/customers/" + user + "/public_html"},
                {"wp_path", "/"}};
}

// Lists files and directories alike, by name only. directory_iterator gives no fixed order, so the
// names are sorted to let the tests address them by index. It throws if the directory does not
// exist.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

class WPUpdatesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /var/www/customers");
        // bob gets a snapshot directory of his own making in one test. A second customer keeps
        // that apart from the one the agent uses for alice.
        for (const char* user : {"alice", "bob"}) {
            shell(std::string("useradd -r -s /bin/sh -m -d /var/www/customers/") + user + " " +
                  user + " && install -d -o " + user + " -g " + user + " /var/www/customers/" +
                  user + "/public_html");
        }
        // The agent is started once, after the accounts exist, and serves all tests of the suite;
        // only the fake is cleared between them.
        startAgent();
    }
    void SetUp() override { resetWPFake(); }
};

TEST_F(WPUpdatesTest, ACoreUpdateKeepsOneSnapshotInRootsOwnDirectory) {
    // "0" from check-update means there is nothing to update, so the request ends with the
    // "already current" message.
    answerWP(Json::array({{{"match", {"core", "check-update"}}, {"stdout", "0\n"}},
                          {{"match", {"core", "version"}}, {"stdout", "6.4.3\n"}}}));
    HttpResponse current = client->post("/api/v1/wordpress/update-core", where("alice"));
    ASSERT_EQ(current.status, 200) << current.body;
    EXPECT_EQ(current.json()["message"], "Bereits aktuell");
    // Without a pending update not even the snapshot directory is created.
    EXPECT_FALSE(stdfs::exists(snapshots));

    // Older snapshots and a directory with the prefix: only the directory and the new one stay.
    shell("mkdir -m 0700 " + snapshots + " && cd " + snapshots +
          " && touch pre-core-update-20200101-000000.sql.gz pre-core-update-20210101-000000.sql.gz"
          " && mkdir pre-core-update-dir");
    // "1" reports a pending update and lets the request go on. The text printed by "db export" is
    // what the snapshot must contain, and the version read afterwards is the one returned to the
    // client.
    answerWP(Json::array({{{"match", {"core", "check-update"}}, {"stdout", "1\n"}},
                          {{"match", {"db", "export"}}, {"stdout", "DROP TABLE wp_posts;\n"}},
                          {{"match", {"core", "update"}}, {"stdout", "Success: updated"}},
                          {{"match", {"core", "version"}}, {"stdout", "6.5\n"}}}));
    HttpResponse r = client->post("/api/v1/wordpress/update-core", where("alice"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"wp_version", "6.5"}, {"output", "Success: updated"}}));
    std::vector<std::string> left = entriesOf(snapshots);
    // Four entries would remain if nothing were removed: the two old files, the directory and the
    // new snapshot.
    ASSERT_EQ(left.size(), 2u);
    // Digits sort before letters, so the timestamped file is at index 0 and "pre-core-update-dir"
    // at index 1.
    EXPECT_EQ(left[1], "pre-core-update-dir");
    EXPECT_THAT(left[0], StartsWith("pre-core-update-2"));
    EXPECT_NE(left[0], "pre-core-update-20210101-000000.sql.gz");
    // The older files were made with touch and are empty, so this content also proves that the
    // remaining one is the new snapshot.
    EXPECT_EQ(gunzip(fileText(snapshots + "/" + left[0])).value_or(""), "DROP TABLE wp_posts;\n");
    EXPECT_EQ(ownerOf(snapshots + "/" + left[0]), 0u);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(modeOf(snapshots) & 07777, 0700u);
    // wp-cli refuses to run as root unless given this option. The calls of both requests are still
    // recorded, so both are covered.
    for (const Json& call : wpCalls()) {
        EXPECT_THAT(call["argv"].dump(), ::testing::Not(::testing::HasSubstr("--allow-root")));
    }
}

// A snapshot is named after the second it is taken in, so links are laid for the current second
// and the three after it. If root wrote through any of them, /etc/precious would change.
TEST_F(WPUpdatesTest, ASnapshotDirectoryTheCustomerMadeIsNeverWrittenByRoot) {
    // bob made the directory, and a link at a name root might write points at a host file.
    shell(
        "runuser -u bob -- mkdir -m 0777 /var/www/customers/bob/.wp-snapshots && "
        "echo keep > /etc/precious && for s in $(seq 0 3); do ln -s /etc/precious "
        "/var/www/customers/bob/.wp-snapshots/pre-core-update-$(date +%Y%m%d-%H%M%S -d \"+$s "
        "sec\").sql.gz; done");
    // The pending update takes the request as far as the snapshot step; with "0" the directory
    // would not be touched at all.
    answerWP(Json::array({{{"match", {"core", "check-update"}}, {"stdout", "1\n"}},
                          {{"match", {"db", "export"}}, {"stdout", "DUMP"}}}));
    HttpResponse r = client->post("/api/v1/wordpress/update-core", where("bob"));
    // A snapshot directory that cannot be used does not stop the update: the request still
    // succeeds and the problem shows only in the log.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText("/etc/precious"), "keep\n");
    // The log comes from the agent's own process and may arrive after the response, so the test
    // waits for it.
    EXPECT_TRUE(agent->waitForLog("failed to create snapshot dir"));
}

TEST_F(WPUpdatesTest, PluginUpdatesCheckSlugsAndRefreshThePendingUpdates) {
    Json body = where("alice");
    // One good slug next to a bad one: the whole request is refused, and akismet is not updated
    // either.
    body["slugs"] = {"akismet", "bad slug"};
    HttpResponse bad = client->post("/api/v1/wordpress/update-plugins", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "invalid slug: bad slug");
    EXPECT_TRUE(wpCalls().empty());

    // No slugs are given, which selects --all.
    HttpResponse all = client->post("/api/v1/wordpress/update-themes", where("alice"));
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.json()["message"], "theme(s) aktualisiert");
    std::vector<Json> argvs;
    for (const Json& call : wpCalls()) argvs.push_back(call["argv"]);
    const std::string path = "--path=/var/www/customers/alice/public_html";
    // The order matters: after the update the stored list of pending updates is deleted, and only
    // then does WordPress build it anew. Rebuilding first would lose the fresh list to the
    // deletion.
    EXPECT_THAT(argvs, ElementsAre(Json({path, "theme", "update", "--all", "--format=json"}),
                                   Json({path, "transient", "delete", "update_themes"}),
                                   Json({path, "eval", "wp_update_themes();"})));
}

TEST_F(WPUpdatesTest, RollbackChecksTheVersionAndKeepsItsExportPrivate) {
    // One part, four parts and a part that is not a number are refused, while "6.4" below passes.
    for (const char* version : {"6", "6.4.3.1", "6.x"}) {
        Json body = where("alice");
        body["version"] = version;
        HttpResponse r = client->post("/api/v1/wordpress/rollback-core", body);
        EXPECT_EQ(r.status, 400) << version;
        EXPECT_EQ(r.json()["error"], "invalid version format");
    }
    Json body = where("alice");
    body["version"] = "6.4";
    HttpResponse r = client->post("/api/v1/wordpress/rollback-core", body);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string backup = r.json()["data"]["backup_file"];
    EXPECT_THAT(backup, StartsWith("/tmp/alice/wp_pre_rollback_"));
    // No bit for group or others may be set: 0700 gives 0, while 0750 would leave 0050.
    EXPECT_EQ(modeOf("/tmp/alice") & 0077, 0u);
    // Argument 0 is the path and the command takes the next two, so the file name is at index 3.
    // Being the first call, the export runs before the core is replaced.
    EXPECT_EQ(wpCalls()[0]["argv"][3], backup);

    // Only the update fails; the export matches no rule and succeeds, so the error returned is
    // that of the update.
    answerWP(Json::array({{{"match", {"core", "update"}}, {"stderr", "Error: no"}, {"exit", 1}}}));
    HttpResponse failed = client->post("/api/v1/wordpress/rollback-core", body);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["error"], "wp-cli: exit status 1: Error: no");
}

}  // namespace
}  // namespace tamrel::test

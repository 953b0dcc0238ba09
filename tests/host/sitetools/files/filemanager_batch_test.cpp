// Bulk delete, copy and move through the running agent, and every route of the file manager
// while a directory of the home is swapped for a link to a place outside it, again and again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filemanager_fixture.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends bulk deletes, copies and moves to the running agent as the customer dora, then looks at
// the disk to see what really happened; erin is the neighbour whose files must stay untouched. The
// suite creates both customers and starts the agent once, and the tests share dora's home, each
// laying down the tree it needs. The last test runs the routes in a loop while a second thread
// keeps exchanging a directory for a link, and judges the outcome only after that thread has
// ended.
class FileManagerBatch : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        addCustomer("dora");
        addCustomer("erin");
        startAgent();
    }

    // Takes the body by value and adds the user name last, so callers pass only the fields of the
    // route under test.
    static HttpResponse post(const std::string& route, Json body) {
        body["username"] = "dora";
        return client->post("/api/v1/filemanager/" + route, body);
    }
};

TEST_F(FileManagerBatch, BulkDeleteCountsEachPath) {
    std::string home = homeOf("dora");
    shell("mkdir -p " + home + "/a/b && echo keep >/var/www/customers/erin/x");
    // An empty list is a valid request that does nothing, while a body without the field is
    // refused with 400 below.
    HttpResponse none = post("bulk-delete", {{"paths", Json::array()}});
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["data"], (Json{{"deleted", 0}, {"failed", 0}}));
    EXPECT_EQ(none.json()["message"], "0 gelöscht, 0 fehlgeschlagen");
    HttpResponse missing = post("bulk-delete", Json::object());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"], "field \"paths\" is required");
    EXPECT_EQ(missing.json()["message"], "");
    EXPECT_TRUE(missing.json()["data"].is_null());

    // "a" goes with its content. The empty path means the home itself and "../erin/x" leaves it,
    // so both fail and both still stand afterwards. That leaves "not-there" as the second
    // deletion: a path that is already gone counts as deleted.
    HttpResponse r = post("bulk-delete", {{"paths", {"", "a", "../erin/x", "not-there"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{"deleted", 2}, {"failed", 2}}));
    EXPECT_EQ(r.json()["message"], "2 gelöscht, 2 fehlgeschlagen");
    EXPECT_FALSE(exists(home + "/a"));
    EXPECT_TRUE(exists(home));
    EXPECT_EQ(fileText("/var/www/customers/erin/x"), "keep\n");
}

// A directory copied or moved onto an existing directory lands inside it; what the customer
// could not reach alone stays out of reach.
TEST_F(FileManagerBatch, CopiesAndMovesIntoDirectories) {
    std::string home = homeOf("dora");
    shell("mkdir -p " + home + "/src/inner " + home + "/dst " + home + "/full/src && echo s >" +
          home + "/src/inner/f && echo old >" + home + "/full/src/old && chown -R dora:dora " +
          home + "/src " + home + "/dst " + home + "/full");
    HttpResponse copied = post("copy", {{"from", "src"}, {"to", "dst"}});
    ASSERT_EQ(copied.status, 200) << copied.body;
    EXPECT_EQ(copied.json()["message"], "Kopiert");
    EXPECT_EQ(fileText(home + "/dst/src/inner/f"), "s\n");

    // The target exists, so the whole "src" lands inside it and the file ends up at
    // dst/src/inner/src/inner/f.
    HttpResponse moved = post("move", {{"from", "src"}, {"to", "dst/src/inner"}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["message"], "Verschoben");
    EXPECT_EQ(fileText(home + "/dst/src/inner/src/inner/f"), "s\n");
    EXPECT_FALSE(exists(home + "/src"));

    // "back" does not exist, so here the move is a plain rename and no extra "src" level appears
    // below it.
    HttpResponse plain = post("move", {{"from", "dst/src/inner/src"}, {"to", "back"}});
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(fileText(home + "/back/inner/f"), "s\n");

    // A failing copy passes on the exit status and the output of the command, which names the
    // missing source. A path outside the home is refused with 403 instead.
    HttpResponse failed = post("copy", {{"from", "nothing"}, {"to", "dst"}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_THAT(failed.json()["error"].get<std::string>(),
                StartsWith("copy failed: exit status 1: "));
    EXPECT_THAT(failed.json()["error"].get<std::string>(), HasSubstr("nothing"));
    HttpResponse out = post("copy", {{"from", "../erin"}, {"to", "dst"}});
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.json()["error"], "path outside allowed directory");
}

// The race: while the routes run, "swap" is a real directory of the home one moment and a link
// to root's canary directory the next. No route changes the canary or answers with its content.
TEST_F(FileManagerBatch, SwappedLinksNeverLeadOutOfTheHome) {
    std::string home = homeOf("dora");
    shell(
        "mkdir -p /root/canary && echo canary-secret >/root/canary/f.txt && echo canary-secret "
        ">/root/canary/canary-only.txt && chmod 0600 /root/canary/f.txt "
        "/root/canary/canary-only.txt && mkdir -p " +
        home + "/swap && echo inside >" + home + "/swap/f.txt && chown -R dora:dora " + home +
        "/swap");
    // Taken before the thread starts, so any difference at the end comes from the routes.
    auto canary = hostState({"/root/canary"});

    std::atomic<bool> stop = false;
    // One atomic exchange after the other: "swap" always stands, a real directory or a link.
    shell("ln -s /root/canary " + home + "/swap.link");
    // The thread spins without a pause, so that exchanges can fall between a route's check of a
    // path and its use. No fatal assertion may stand between here and the join: leaving the test
    // with the thread still joinable would end the whole program.
    std::thread swapper([&] {
        std::string swap = home + "/swap";
        std::string link = home + "/swap.link";
        while (!stop) {
            ::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });
    // Holds only answers to requests that do not themselves mention the canary, so the word can
    // come only from behind the link.
    std::vector<std::string> answers;
    for (int i = 0; i < 40; ++i) {
        answers.push_back(client->get(query("read", "dora", "swap/f.txt")).body);
        answers.push_back(client->get(query("download", "dora", "swap/f.txt")).body);
        answers.push_back(client->get(query("list", "dora", "swap")).body);
        // The status is ignored here and below, since it depends on which of the two "swap" is at
        // that moment.
        post("write", {{"path", "swap/f.txt"}, {"content", "written"}});
        // 511 is 0777 in octal, which JSON cannot write.
        post("chmod", {{"path", "swap/f.txt"}, {"mode", 511}});
        post("mkdir", {{"path", "swap/made"}});
        client->send(uploadRequest("dora", "swap", {{"f.txt", "uploaded"}}));
        post("copy", {{"from", "swap/f.txt"}, {"to", "copy.txt"}});
        // Reads back what the copy above left in the home, in case the copy itself had followed
        // the link.
        answers.push_back(client->get(query("read", "dora", "copy.txt")).body);
        post("rename", {{"from", "swap/f.txt"}, {"to", "renamed.txt"}});
        // Puts the file back, so the next round has something to rename again.
        post("rename", {{"from", "renamed.txt"}, {"to", "swap/f.txt"}});
        // This file exists only behind the link, so a move or a delete that reached it would take
        // it out of the canary directory.
        post("move", {{"from", "swap/canary-only.txt"}, {"to", "moved.txt"}});
        post("fix-permissions", {{"path", "swap"}});
        post("fix-permissions", Json::object());
        client->del(query("", "dora", "swap/canary-only.txt"));
        post("bulk-delete", {{"paths", {"swap/canary-only.txt"}}});
    }
    // Has to be set before the join, which would otherwise wait forever.
    stop = true;
    swapper.join();

    EXPECT_EQ(hostState({"/root/canary"}), canary);
    // A permission repair that went through the link would have given the canary to dora.
    EXPECT_EQ(ownerOf("/root/canary/f.txt"), 0u);
    EXPECT_EQ(ownerOf("/root/canary"), 0u);
    for (const std::string& answer : answers) {
        // Matches the content as well as the name canary-only.txt, so a listing of the wrong
        // directory is caught too.
        EXPECT_THAT(answer, ::testing::Not(HasSubstr("canary"))) << answer;
    }
}

}  // namespace
}  // namespace tamrel::test

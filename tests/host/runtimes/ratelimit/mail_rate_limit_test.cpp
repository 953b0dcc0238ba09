// Outgoing mail rate limits through the agent's routes: the sender table after set, change and
// delete, its indexed form read back with Debian's postmap, the recorded Postfix reload, and many
// concurrent changes that keep every user's line.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/postfix/postfix_paths.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;

// Changes mail limits through the agent and compares the text table, the map postmap builds from
// it and the recorded Postfix reload. The table holds one line per user, the name and the hourly
// limit. The tests build on each other in the order they stand: the first needs the empty start
// that SetUpTestSuite provides and leaves an empty table, which the concurrent test needs for its
// line count. The last one moves the table aside and puts it back.
const std::string table = postfix::senderRateLimits();

// What postmap's indexed form answers for `user`: the limit, or "" when it has no line.
std::string indexedLimit(const std::string& user) {
    // postmap -q exits with an error when the key is not in the map, which becomes "" here. A hit
    // keeps its newline, so callers compare with "100\n".
    CommandResult q = runShell("postmap -q " + user + " " + table);
    return q.status == 0 ? q.output : "";
}

class MailRateLimitTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The index goes together with the table, or lookups could still answer from an old one.
        // Both are removed before the agent starts.
        std::filesystem::remove(table);
        std::filesystem::remove(table + ".db");
        startAgent();
    }
};

TEST_F(MailRateLimitTest, TableAfterSetChangeAndDelete) {
    size_t before = systemctlCalls().size();
    HttpResponse r =
        client->post("/api/v1/ratelimit", {{"username", "web1"}, {"max_per_hour", 100}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"username":"web1","max_per_hour":100},"error":null,)"
                      R"("message":"Rate limit configured"})");
    EXPECT_EQ(fileText(table), "web1 100\n");
    EXPECT_EQ(modeOf(table), 0644);
    EXPECT_EQ(indexedLimit("web1"), "100\n");
    EXPECT_THAT(callsSince(before), Contains("reload postfix"));

    ASSERT_EQ(
        client->post("/api/v1/ratelimit", {{"username", "web10"}, {"max_per_hour", 50}}).status,
        200);
    ASSERT_EQ(client->post("/api/v1/ratelimit", {{"username", "web2"}, {"max_per_hour", 7}}).status,
              200);
    // A change moves the line to the end; web10's line is not web1's.
    ASSERT_EQ(
        client->post("/api/v1/ratelimit", {{"username", "web1"}, {"max_per_hour", 200}}).status,
        200);
    EXPECT_EQ(fileText(table), "web10 50\nweb2 7\nweb1 200\n");
    EXPECT_EQ(indexedLimit("web1"), "200\n");
    EXPECT_EQ(indexedLimit("web10"), "50\n");

    // A limit of 0 deletes the user's line instead of storing a zero, though the answer reads the
    // same as for any other limit.
    r = client->post("/api/v1/ratelimit", {{"username", "web1"}, {"max_per_hour", 0}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"username":"web1","max_per_hour":0},"error":null,)"
                      R"("message":"Rate limit configured"})");
    EXPECT_EQ(fileText(table), "web10 50\nweb2 7\n");
    EXPECT_EQ(indexedLimit("web1"), "");

    r = client->del("/api/v1/ratelimit/web10");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Rate limit removed"})");
    // The mark is taken again so that the reload found below belongs to this delete and not to the
    // earlier changes.
    before = systemctlCalls().size();
    ASSERT_EQ(client->del("/api/v1/ratelimit/web2").status, 200);
    EXPECT_EQ(fileText(table), "");
    // Deleting the last user empties the table but must not delete the file.
    EXPECT_TRUE(std::filesystem::exists(table));
    EXPECT_EQ(indexedLimit("web2"), "");  // postmap ran on the empty table
    EXPECT_THAT(callsSince(before), Contains("reload postfix"));
}

TEST_F(MailRateLimitTest, BadRequestsAnswerOnlyAnError) {
    std::string prior = fileText(table);
    HttpResponse r = client->post("/api/v1/ratelimit", {{"max_per_hour", 5}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json().size(), 1u) << r.body;
    EXPECT_TRUE(r.json()["error"].is_string()) << r.body;
    // Written as it stands, this name would give two lines, "web1 999" and "root 5", and so set a
    // limit for a second user.
    r = client->post("/api/v1/ratelimit", {{"username", "web1 999\nroot"}, {"max_per_hour", 5}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid username"})");
    r = client->del("/api/v1/ratelimit/Web1");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid username"})");
    EXPECT_EQ(fileText(table), prior);
}

TEST_F(MailRateLimitTest, ConcurrentSetsKeepEveryLine) {
    constexpr int users = 24;
    std::vector<std::thread> threads;
    std::vector<long> statuses(users);
    for (int i = 0; i < users; ++i) {
        threads.emplace_back([&, i] {
            // Each thread has its own client and writes only its own element of statuses, so the
            // threads need no lock.
            HttpClient own(agent->baseUrl(), agent->token());
            statuses[i] = own.post("/api/v1/ratelimit", {{"username", fmt::format("busy{}", i)},
                                                         {"max_per_hour", 100 + i}})
                              .status;
        });
    }
    // All threads must be done before the statuses and the table are read.
    for (std::thread& t : threads) t.join();
    std::string text = fileText(table);
    for (int i = 0; i < users; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        // The name is followed by a space and the limit by a newline, so busy1 with 101 cannot be
        // found in the line of busy11.
        std::string line = fmt::format("busy{} {}\n", i, 100 + i);
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
        EXPECT_EQ(indexedLimit(fmt::format("busy{}", i)), fmt::format("{}\n", 100 + i));
    }
    // Every change rewrites the shared table, so an overlap could drop or repeat lines. With an
    // empty table at the start, exactly 24 lines rule out both.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), users) << text;
}

TEST_F(MailRateLimitTest, UnreadableTableIsNotReplaced) {
    std::filesystem::path saved = table + ".saved";
    // The table must exist at this point, because rename throws otherwise.
    std::filesystem::rename(table, saved);
    std::filesystem::create_directory(table);  // opens, but cannot be read
    HttpResponse r = client->post("/api/v1/ratelimit", {{"username", "web1"}, {"max_per_hour", 5}});
    // Treating the failed read as an empty table would write back web1's line alone and lose every
    // other user's limit, so the request has to fail.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"read failed"})");
    EXPECT_TRUE(std::filesystem::is_directory(table));
    // remove takes a directory only when it is empty, so this also throws if something was written
    // into it.
    std::filesystem::remove(table);
    std::filesystem::rename(saved, table);
}

}  // namespace
}  // namespace tamrel::test

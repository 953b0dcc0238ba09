// Disk quotas through the agent's routes, with the sandbox's recording setquota and a repquota
// that answers from a fixture report: limits reach setquota in KiB, negative and overflowing
// limits never reach it, reports are read with the user's whole name, system accounts refused.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the quota routes from both ends: the HTTP answer and the lines setquota adds to its log.
// The log is shared by the tests, so a test notes its size first and setquotaCallsSince returns
// just what was added later. Two more files steer the tools: setquota.fail makes setquota fail
// with the text it holds, and report is what repquota answers from. SetUpTestSuite prepares the
// accounts before it starts the agent that the tests share.
constexpr const char* quotaDir = "/run/sandbox/quota";
const std::string setquotaLog = std::string(quotaDir) + "/setquota.log";
const std::string setquotaFail = std::string(quotaDir) + "/setquota.fail";
const std::string reportPath = std::string(quotaDir) + "/report";

// The setquota calls made since the log held `before` bytes.
std::vector<std::string> setquotaCallsSince(size_t before) {
    // The log must not shrink between the two reads, since substr throws when before is past the
    // end. When nothing was added the text is empty and so is the result.
    std::string text = fileText(setquotaLog).substr(before);
    std::vector<std::string> calls;
    // Relies on a newline after every call. For "a\nb\n" pos goes 0, 2, 4 and the loop ends at the
    // text's size with two entries.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        calls.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return calls;
}

class DiskQuotaTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(quotaDir);
        // web1 is the customer account, with its home under the customers' tree. useradd fails for
        // a name that exists, so postgres is created only when id does not find it; a failure
        // anywhere in the chain stops the setup before the agent starts.
        ASSERT_EQ(runShell("mkdir -p /var/www/customers && "
                           "useradd -r -s /bin/false -m -d /var/www/customers/web1 web1 && "
                           "(id postgres || useradd -r -d /var/lib/postgresql postgres)")
                      .status,
                  0);
        startAgent();
    }
    // Left in place, the file would make setquota fail in later tests as well. Removing a file
    // that is not there is no error.
    void TearDown() override { std::filesystem::remove(setquotaFail); }
};

TEST_F(DiskQuotaTest, SetReachesSetquotaInKiB) {
    size_t before = fileText(setquotaLog).size();
    HttpResponse r = client->post("/api/v1/quota", {{"username", "web1"},
                                                    {"soft_mb", 500},
                                                    {"hard_mb", 1000},
                                                    {"soft_inodes", 10000},
                                                    {"hard_inodes", 20000}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The answer is compared as text, so key order counts too. It echoes hard_inodes but not
    // soft_inodes.
    EXPECT_EQ(r.body, R"({"data":{"username":"web1","soft_mb":500,"hard_mb":1000,)"
                      R"("hard_inodes":20000},"error":null,"message":"Disk quota set"})");
    // 0 is no limit.
    r = client->post("/api/v1/quota", {{"username", "web1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // 500 MB times 1024 is 512000 KiB and 1000 MB is 1024000, while inode counts pass through
    // unscaled. The second request names only the user, and each limit it leaves out becomes 0.
    EXPECT_THAT(setquotaCallsSince(before),
                ElementsAre("-u web1 512000 1024000 10000 20000 /", "-u web1 0 0 0 0 /"));
}

TEST_F(DiskQuotaTest, BadLimitsNeverReachSetquota) {
    size_t before = fileText(setquotaLog).size();
    struct Case {
        Json body;
        const char* error;
    };
    // The largest accepted size is 2^53 - 1 MB: times 1024 it is 2^63 - 1024, which fits a signed
    // 64-bit integer, while 2^53 MB would give 2^63 and overflow. The first case also shows that
    // one bad limit refuses the whole request, even with a valid hard limit beside it.
    const Case cases[] = {
        {{{"username", "web1"}, {"soft_mb", -1}, {"hard_mb", 100}}, "soft_mb must not be negative"},
        {{{"username", "web1"}, {"hard_inodes", -5}}, "hard_inodes must not be negative"},
        {{{"username", "web1"}, {"hard_mb", 9007199254740992LL}},
         "hard_mb is too large (at most 9007199254740991 MB)"},
        {{{"username", "web1"}, {"soft_mb", 9223372036854775807LL}},
         "soft_mb is too large (at most 9007199254740991 MB)"},
        {{{"username", "1web"}}, "invalid username"},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/quota", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json(), Json({{"error", c.error}})) << r.body;
    }
    // Without a username only the shape of the answer is fixed: a single error key that holds a
    // string.
    HttpResponse r = client->post("/api/v1/quota", {{"soft_mb", 1}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json().size(), 1u) << r.body;
    EXPECT_TRUE(r.json()["error"].is_string()) << r.body;
    // Covers every request of this test, so a call made for any of them would show here.
    EXPECT_THAT(setquotaCallsSince(before), IsEmpty());
}

TEST_F(DiskQuotaTest, SetquotaFailurePassesItsError) {
    // The file's text comes back in the error after the exit status, without its trailing newline.
    ASSERT_TRUE(
        fs::writeFileAtomic(setquotaFail, "setquota: Cannot set quota for user web1\n", 0644));
    HttpResponse r = client->post("/api/v1/quota", {{"username", "web1"}, {"hard_mb", 1}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(),
              Json({{"error", "setquota: exit status 1: setquota: Cannot set quota for user web1"},
                    {"message", "Failed to set disk quota"}}))
        << r.body;
    // The DELETE route fails under the same condition but answers with a fixed text instead of
    // setquota's output.
    r = client->del("/api/v1/quota/web1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"failed to remove quota"})");
}

TEST_F(DiskQuotaTest, GetReadsTheReport) {
    // Without a report repquota fails, and that must be a 500, not the answer for a user who has
    // no quota.
    std::filesystem::remove(reportPath);
    HttpResponse r = client->get("/api/v1/quota/web1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"repquota failed"})");

    // Sizes in the report are KiB. The line for over has a grace time, which shifts the file
    // columns to its right but not the used, soft and hard blocks that the route returns.
    ASSERT_TRUE(fs::writeFileAtomic(
        reportPath,
        "*** Report for user quotas on device /dev/vda1\n"
        "Block grace time: 7days; Inode grace time: 7days\n"
        "                        Block limits                File limits\n"
        "User            used    soft    hard  grace    used  soft  hard  grace\n"
        "----------------------------------------------------------------------\n"
        "root      --  1048576       0       0          20000     0     0\n"
        "abc       --     2048 1048576 2097152             12     0     0\n"
        "over      +-  2100000 1048576 2097152  6days     40     0     0\n"
        "small     --     1500       0       0              3     0     0\n",
        0644));
    struct Case {
        const char* user;
        const char* answer;
    };
    // KiB become whole MB rounded down: 2100000 / 1024 gives 2050 and 1500 / 1024 gives 1. small
    // has no limits but counts as configured because it has a line. ab must not match the line of
    // abc, and like web1 it gets zeros and configured false.
    const Case cases[] = {
        {"abc", R"({"data":{"username":"abc","used_mb":2,"soft_mb":1024,"hard_mb":2048,)"
                R"("configured":true},"error":null,"message":"OK"})"},
        {"over", R"({"data":{"username":"over","used_mb":2050,"soft_mb":1024,"hard_mb":2048,)"
                 R"("configured":true},"error":null,"message":"OK"})"},
        {"small", R"({"data":{"username":"small","used_mb":1,"soft_mb":0,"hard_mb":0,)"
                  R"("configured":true},"error":null,"message":"OK"})"},
        {"ab", R"({"data":{"username":"ab","used_mb":0,"soft_mb":0,"hard_mb":0,)"
               R"("configured":false},"error":null,"message":"No quota configured"})"},
        {"web1", R"({"data":{"username":"web1","used_mb":0,"soft_mb":0,"hard_mb":0,)"
                 R"("configured":false},"error":null,"message":"No quota configured"})"},
    };
    for (const Case& c : cases) {
        r = client->get(std::string("/api/v1/quota/") + c.user);
        EXPECT_EQ(r.status, 200) << c.user;
        EXPECT_EQ(r.body, c.answer);
    }
    // A malformed name is an error of its own and does not fall into the unconfigured answer.
    r = client->get("/api/v1/quota/Web1");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid username"})");
}

TEST_F(DiskQuotaTest, RemoveSetsFourZeros) {
    size_t before = fileText(setquotaLog).size();
    HttpResponse r = client->del("/api/v1/quota/web1");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Quota removed"})");
    // Removal is an ordinary setquota call with all limits at 0, the value for no limit.
    EXPECT_THAT(setquotaCallsSince(before), ElementsAre("-u web1 0 0 0 0 /"));
}

TEST_F(DiskQuotaTest, AccountsTheAgentDoesNotManageAreRefused) {
    size_t before = fileText(setquotaLog).size();
    // These accounts exist but belong to the system, so both setting and removing a quota must end
    // in 403.
    for (const char* user : {"root", "www-data", "postgres"}) {
        HttpResponse r = client->post("/api/v1/quota", {{"username", user}, {"hard_mb", 1}});
        EXPECT_EQ(r.status, 403) << user << ": " << r.body;
        EXPECT_EQ(r.json().size(), 1u) << r.body;
        r = client->del(std::string("/api/v1/quota/") + user);
        EXPECT_EQ(r.status, 403) << user << ": " << r.body;
        EXPECT_NE(r.json()["error"].get<std::string>().find("not a customer account"),
                  std::string::npos)
            << r.body;
    }
    // A well-formed name without an account gets 404, which tells it apart from an account that is
    // refused.
    HttpResponse r = client->del("/api/v1/quota/ghost");
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_THAT(setquotaCallsSince(before), IsEmpty());
}

}  // namespace
}  // namespace tamrel::test

// The DMARC report drain through the running agent on a Maildir under /var/vmail: report
// attachments come back Base64-encoded and their messages go, in batches over "new" then "cur";
// a message whose report goes beyond the size limit stays, and a link in the Maildir is never
// read through.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* maildir = "/var/vmail/a.test/reports/Maildir";

std::string reportMessage(const std::string& name, const std::string& bytes) {
    return "From: r@receiver.test\nContent-Type: multipart/mixed; boundary=\"x\"\n\n--x\n"
           "Content-Type: application/gzip\nContent-Disposition: attachment; filename=\"" +
           name + "\"\nContent-Transfer-Encoding: base64\n\n" + text::encodeBase64(bytes) +
           "\n--x--\n";
}

// A message file in the mailbox's folder `sub` ("new" or "cur"), as the delivery leaves it.
void putMessage(const std::string& sub, const std::string& name, const std::string& text) {
    put(std::string(maildir) + "/" + sub + "/" + name, text, 0600);
}

size_t messagesLeft() {
    size_t n = 0;
    for (const char* sub : {"new", "cur"}) {
        const std::string dir = std::string(maildir) + "/" + sub;
        if (!stdfs::exists(dir)) continue;
        for (auto& e : stdfs::directory_iterator(dir)) n += e.is_symlink() || e.is_regular_file();
    }
    return n;
}

class DMARCDrain : public AgentSuite {};

TEST_F(DMARCDrain, ReportsComeBackInBatchesAndTheirMessagesGo) {
    putMessage("new", "1.m", reportMessage("one.xml.gz", "gz-one"));
    putMessage("new", "2.m", "Content-Type: text/plain\n\nno report here\n");
    putMessage("cur", "3.m:2,S", reportMessage("three.zip", "zip-three"));
    shell("echo secret >/etc/secret-report && ln -s /etc/secret-report " + std::string(maildir) +
          "/cur/4.m");

    auto first =
        client->post("/api/v1/email/dmarc-drain", Json{{"email", "reports@a.test"}, {"limit", 2}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json(),
              (Json{{"data",
                     {{"attachments",
                       {{{"filename", "one.xml.gz"}, {"data_b64", text::encodeBase64("gz-one")}}}},
                      {"processed", 2}}},
                    {"error", nullptr},
                    {"message", "OK"}}));
    EXPECT_TRUE(stdfs::exists(std::string(maildir) + "/cur/3.m:2,S"))
        << "cur waits for the next batch";

    auto second = client->post("/api/v1/email/dmarc-drain", Json{{"email", "reports@a.test"}});
    ASSERT_EQ(second.status, 200) << second.body;
    const Json data = second.json()["data"];
    EXPECT_EQ(data["processed"], 2);
    ASSERT_EQ(data["attachments"].size(), 1u);
    EXPECT_EQ(data["attachments"][0]["filename"], "three.zip");
    // Messages go only once the answer has gone out whole, so after the client has read it.
    EXPECT_TRUE(wait::until(60s, [&] { return messagesLeft() == 0u; })) << messagesLeft();
    EXPECT_EQ(fileText("/etc/secret-report"), "secret\n");

    auto empty = client->post("/api/v1/email/dmarc-drain", Json{{"email", "nobody@b.test"}});
    EXPECT_EQ(empty.json()["data"], (Json{{"attachments", Json::array()}, {"processed", 0}}));
    auto invalid = client->post("/api/v1/email/dmarc-drain", Json{{"email", "../x@a.test"}});
    EXPECT_EQ(invalid.status, 400);
}

TEST_F(DMARCDrain, AMessageWithACutReportStays) {
    putMessage("new", "big.m",
               "Content-Type: text/xml\n\n" + std::string((std::size_t{64} << 20) + 10, 'x'));
    putMessage("new", "small.m", reportMessage("small.xml.gz", "small"));
    auto drained = client->post("/api/v1/email/dmarc-drain", Json{{"email", "reports@a.test"}});
    ASSERT_EQ(drained.status, 200) << drained.body.substr(0, 200);
    EXPECT_EQ(drained.json()["data"]["processed"], 1);
    EXPECT_TRUE(
        wait::until(60s, [&] { return !stdfs::exists(std::string(maildir) + "/new/small.m"); }));
    EXPECT_TRUE(stdfs::exists(std::string(maildir) + "/new/big.m"));
}

}  // namespace
}  // namespace tamrel::test

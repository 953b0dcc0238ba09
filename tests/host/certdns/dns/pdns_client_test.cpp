// The PowerDNS client against a stand-in API that answers what a real server seldom does: no
// body, an empty body, an error of blanks; and what it sends: the key header, also empty, and
// the address without its trailing slashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/pdns_records.hpp"
#include "host/core/http/test_server.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using certdns::DNSHandler;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view zone = "/api/v1/servers/localhost/zones/example.test.";

class PdnsClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto answer = [this](int status, std::string body) {
            return [this, status, body](http::Context& ctx) {
                record(ctx);
                ctx.text(status, "application/json", body);
            };
        };
        server.router.handle(http::Method::get, std::string(zone), answer(204, ""));
        server.router.handle(http::Method::put, std::string(zone), answer(200, ""));
        server.router.handle(http::Method::del, std::string(zone), answer(422, " \n\t "));
        server.router.handle(http::Method::get, std::string(zone) + "/metadata/ALSO-NOTIFY",
                             answer(200, R"({"kind":"ALSO-NOTIFY","metadata":null})"));
        server.router.handle(http::Method::del, std::string(zone) + "/metadata/ALSO-NOTIFY",
                             answer(404, R"({"error":"Not Found"})"));
        server.router.handle(http::Method::del, std::string(zone) + "/metadata/ALLOW-AXFR-FROM",
                             answer(500, R"({"error":"backend down"})"));
        ASSERT_TRUE(server.start());
    }

    void record(http::Context& ctx) {
        std::lock_guard lock(mutex);
        keys.emplace_back(ctx.header("X-API-Key"));
        paths.emplace_back(ctx.path());
    }

    TestServer server;
    std::mutex mutex;
    std::vector<std::string> keys;
    std::vector<std::string> paths;
};

TEST_F(PdnsClientTest, AnswersWithoutUsableBodies) {
    DNSHandler dns = DNSHandler::make(server.url("///"), "");
    EXPECT_EQ(dns.apiURL, server.url());

    Json answer = Json{{"untouched", true}};
    ASSERT_TRUE(dns.pdnsRequest("GET", zone, std::nullopt, &answer));
    EXPECT_EQ(answer, (Json{{"untouched", true}}));

    auto empty = dns.pdnsRequest("PUT", zone, Json{{"kind", "Native"}}, &answer);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().text().starts_with("decode response: ")) << empty.error().text();
    // Without a place for the answer its body is not looked at.
    EXPECT_TRUE(dns.pdnsRequest("PUT", zone, Json{{"kind", "Native"}}));

    auto refused = dns.pdnsRequest("DELETE", zone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "HTTP 422: ");

    // Every call carries the key header, empty as configured, and no doubled slash.
    EXPECT_THAT(keys, ElementsAre("", "", "", ""));
    for (const std::string& p : paths) EXPECT_EQ(p, zone);
}

TEST_F(PdnsClientTest, MetadataReadsAndDeletes) {
    DNSHandler dns = DNSHandler::make(server.url(), "k");
    EXPECT_THAT(dns.readMeta("example.test.", "ALSO-NOTIFY"), IsEmpty());
    EXPECT_THAT(dns.readMeta("example.test.", "MISSING"), IsEmpty());
    // A kind that was never there counts as deleted; any other refusal does not.
    EXPECT_TRUE(dns.writeMeta("example.test.", "ALSO-NOTIFY", {}));
    auto failed = dns.writeMeta("example.test.", "ALLOW-AXFR-FROM", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), R"(HTTP 500: {"error":"backend down"})");
    EXPECT_THAT(keys, ElementsAre("k", "k", "k"));  // MISSING is no route here
}

TEST(PdnsClient, NoServerIsAnExecuteFailure) {
    DNSHandler dns = DNSHandler::make(fmt::format("http://127.0.0.1:{}", freePort()), "k");
    auto r = dns.pdnsRequest("GET", "/api/v1/servers/localhost/zones");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("execute request: ")) << r.error().text();
}

}  // namespace
}  // namespace tamrel::test

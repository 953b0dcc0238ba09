#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certdns/dns/wildcard_obtain.hpp"
#include "certdns/dns/wildcard_request.hpp"

namespace tamrel::certdns {
namespace {

// The address and the key end up inside the hook scripts root runs at every renewal: nothing
// that ends a quoted word or opens a command may pass.
TEST(WildcardRequest, ValuesThatCouldLeaveTheirPlaceInTheHooksAreRefused) {
    const obtainWildcardRequest good{.Domain = "example.test",
                                     .Email = "ops@example.test",
                                     .PdnsAPIURL = "https://ns1.example.test:8081//",
                                     .PdnsAPIKey = "k3y-Value_1",
                                     .ZoneName = "example.test."};
    struct Case {
        const char* name;
        obtainWildcardRequest request;
        std::string error;
    };
    auto with = [&](auto change) {
        obtainWildcardRequest request = good;
        change(request);
        return request;
    };
    const Case cases[] = {
        {"domain", with([](auto& r) { r.Domain = "example.test;reboot"; }), "invalid domain"},
        {"email", with([](auto& r) { r.Email = "ops@example.test --dry-run"; }), "invalid email"},
        {"zone", with([](auto& r) { r.ZoneName = "example..test"; }), "invalid zone_name"},
        {"scheme", with([](auto& r) { r.PdnsAPIURL = "file:///etc/shadow"; }),
         "invalid pdns_api_url"},
        {"quote in the address", with([](auto& r) { r.PdnsAPIURL = "http://x'$(id)'"; }),
         "invalid pdns_api_url"},
        {"blank in the key", with([](auto& r) { r.PdnsAPIKey = "key -o /tmp/x"; }),
         "invalid pdns_api_key"},
        {"command in the key", with([](auto& r) { r.PdnsAPIKey = "`id`"; }),
         "invalid pdns_api_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto order = checkWildcardRequest(c.request);
        ASSERT_FALSE(order);
        EXPECT_EQ(order.error().status, 400);
        EXPECT_EQ(order.error().error, c.error);
    }

    auto order = checkWildcardRequest(good);
    ASSERT_TRUE(order) << order.error().error;
    EXPECT_EQ(order->apiURL, "https://ns1.example.test:8081");
    EXPECT_EQ(order->zone, "example.test.");
    EXPECT_EQ(checkWildcardRequest(with([](auto& r) { r.ZoneName = "example.test"; }))->zone,
              "example.test.");
}

// The key stays in its file: certbot's arguments name the hooks, never the API key or address.
TEST(WildcardRequest, CertbotRunNamesTheHooksAndThePinnedChain) {
    const WildcardOrder order{.domain = "example.test",
                              .email = "ops@example.test",
                              .apiURL = "https://ns1.example.test:8081",
                              .apiKey = "k3y",
                              .zone = "example.test."};
    EXPECT_EQ(wildcardCertonlyArgs(order, "/etc/tamrel/acme/hooks/example.test-1"),
              (std::vector<std::string>{"certbot",
                                        "certonly",
                                        "--manual",
                                        "--preferred-challenges",
                                        "dns-01",
                                        "-d",
                                        "example.test",
                                        "-d",
                                        "*.example.test",
                                        "--manual-auth-hook",
                                        "/etc/tamrel/acme/hooks/example.test-1/auth-hook.sh",
                                        "--manual-cleanup-hook",
                                        "/etc/tamrel/acme/hooks/example.test-1/cleanup-hook.sh",
                                        "--non-interactive",
                                        "--agree-tos",
                                        "--email",
                                        "ops@example.test",
                                        "--preferred-chain",
                                        "ISRG Root X1",
                                        "--force-renewal"}));
}

}  // namespace
}  // namespace tamrel::certdns

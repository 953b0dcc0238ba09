#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/certs/dns_providers.hpp"
#include "certdns/certs/obtain_request.hpp"

namespace tamrel::certdns {
namespace {

using ::testing::ElementsAre;

ObtainSSLRequest withCreds(std::map<std::string, std::string> creds, std::string cloudflare = {}) {
    ObtainSSLRequest r;
    r.Domain = "example.test";
    r.DNSCredentials = std::move(creds);
    r.DNSCloudflareToken = std::move(cloudflare);
    return r;
}

std::string outcome(const Result<std::string>& r) {
    return r ? *r : "error: " + r.error().text();
}

TEST(DnsProviders, TokensOfCloudflareAndHetzner) {
    const std::string t20(20, 'a'), t120(120, 'Z');
    struct Case {
        ObtainSSLRequest request;
        std::string cloudflare, hetzner;
    } cases[] = {
        {withCreds({{"api_token", "from-creds-0123456789"}}, "from-field-0123456789"),
         "# managed by tamrel\ndns_cloudflare_api_token = from-creds-0123456789\n",
         "# managed by tamrel\ndns_hetzner_api_token = from-creds-0123456789\n"},
        {withCreds({}, "  from-field-0123456789 "),
         "# managed by tamrel\ndns_cloudflare_api_token = from-field-0123456789\n",
         "error: hetzner API token missing or malformed"},
        {withCreds({{"api_token", " " + t20 + "\n"}}),
         "# managed by tamrel\ndns_cloudflare_api_token = " + t20 + "\n",
         "# managed by tamrel\ndns_hetzner_api_token = " + t20 + "\n"},
        {withCreds({{"api_token", t120}}),
         "# managed by tamrel\ndns_cloudflare_api_token = " + t120 + "\n",
         "# managed by tamrel\ndns_hetzner_api_token = " + t120 + "\n"},
        {withCreds({{"api_token", std::string(19, 'a')}}),
         "error: cloudflare API token missing or malformed",
         "error: hetzner API token missing or malformed"},
        {withCreds({{"api_token", std::string(121, 'a')}}),
         "error: cloudflare API token missing or malformed",
         "error: hetzner API token missing or malformed"},
        {withCreds({{"api_token", "with.a.dot-0123456789"}}),
         "error: cloudflare API token missing or malformed",
         "error: hetzner API token missing or malformed"},
        {withCreds({}), "error: cloudflare API token missing or malformed",
         "error: hetzner API token missing or malformed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(renderCloudflareCreds(c.request)), c.cloudflare);
        EXPECT_EQ(outcome(renderHetznerCreds(c.request)), c.hetzner);
    }
}

TEST(DnsProviders, RFC2136CredentialsDefaultsAndChecks) {
    const std::map<std::string, std::string> base{
        {"server", "ns1.example.test"}, {"name", "acme-key."}, {"secret", "c2VjcmV0c2VjcmV0"}};
    EXPECT_EQ(outcome(renderRFC2136Creds(withCreds(base))),
              "# managed by tamrel\ndns_rfc2136_server = ns1.example.test\ndns_rfc2136_port = 53\n"
              "dns_rfc2136_name = acme-key.\ndns_rfc2136_secret = c2VjcmV0c2VjcmV0\n"
              "dns_rfc2136_algorithm = HMAC-SHA256\n");

    auto with = [&](std::string key, std::string value) {
        auto creds = base;
        creds[key] = value;
        return outcome(renderRFC2136Creds(withCreds(creds)));
    };
    EXPECT_THAT(with("algorithm", "hmac-sha512"),
                ::testing::HasSubstr("dns_rfc2136_algorithm = HMAC-SHA512\n"));
    EXPECT_THAT(with("port", "65536"), ::testing::HasSubstr("dns_rfc2136_port = 65536\n"));
    EXPECT_THAT(with("server", "2001:db8::53"),
                ::testing::HasSubstr("dns_rfc2136_server = 2001:db8::53\n"));
    EXPECT_EQ(with("name", ""), "error: rfc2136 requires server, key name and secret");
    EXPECT_EQ(with("server", "ns1/x"), "error: invalid rfc2136 server");
    EXPECT_EQ(with("server", "ns 1"), "error: invalid rfc2136 server");
    EXPECT_EQ(with("port", "123456"), "error: invalid rfc2136 port");
    EXPECT_EQ(with("name", "key name"), "error: invalid rfc2136 key name");
    EXPECT_EQ(with("secret", "short"), "error: invalid rfc2136 secret");
    EXPECT_EQ(with("algorithm", "HMAC-SHA3-256"), "error: invalid rfc2136 algorithm");
}

TEST(DnsProviders, TableSelectsEachPluginWithItsFlags) {
    const auto& table = dnsProviders();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_THAT(table.at("dns-cloudflare").certbotArgs("/c.ini"),
                ElementsAre("--dns-cloudflare", "--dns-cloudflare-credentials", "/c.ini",
                            "--dns-cloudflare-propagation-seconds", "25"));
    EXPECT_THAT(table.at("dns-hetzner").certbotArgs("/h.ini"),
                ElementsAre("--authenticator", "dns-hetzner", "--dns-hetzner-credentials", "/h.ini",
                            "--dns-hetzner-propagation-seconds", "30"));
    EXPECT_EQ(table.at("dns-hetzner").pipPkg, "certbot-dns-hetzner");
    EXPECT_EQ(table.at("dns-rfc2136").pipPkg, "");
    EXPECT_THAT(table.at("dns-rfc2136").certbotArgs("/r.ini"),
                ElementsAre("--dns-rfc2136", "--dns-rfc2136-credentials", "/r.ini",
                            "--dns-rfc2136-propagation-seconds", "30"));
}

TEST(CertificateNames, DropsEmptyInvalidAndRepeatedAliasesKeepsOtherCase) {
    ObtainSSLRequest r;
    r.Domain = "example.test";
    r.Aliases = {"",
                 " shop.example.test ",
                 "bad!name.test",
                 "example.test",
                 "Example.Test",
                 "shop.example.test"};
    EXPECT_THAT(certificateNames(r),
                ElementsAre("example.test", "shop.example.test", "Example.Test"));
}

}  // namespace
}  // namespace tamrel::certdns

/*
 * Checks the nginx vhost that passes mail autoconfiguration requests to the agent.
 * agentProxyAddress turns the agent's port and bind address into a URL or refuses them, and
 * autoconfigVhostText places such a URL in each proxied location. Settings are therefore checked
 * before they become configuration text, where a semicolon or a brace would have a meaning of its
 * own. The tests only compare returned strings and never touch nginx.
 */
#include "certdns/autoconfig/autoconfig_vhost.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::certdns {
namespace {

// Sets just the two settings the proxy address is made from; the rest of the Config keeps its
// defaults.
Config agentAt(std::string port, std::string bindAddr) {
    Config cfg;
    cfg.agentPort = std::move(port);
    cfg.agentBindAddr = std::move(bindAddr);
    return cfg;
}

TEST(AutoconfigVhost, ProxiesToThePortAndAddressTheAgentListensOn) {
    struct Case {
        const char* port;
        const char* bindAddr;
        const char* address;
    };
    for (const Case& c : {
             Case{"50000", "", "https://127.0.0.1:50000"},
             Case{"8443", "", "https://127.0.0.1:8443"},
             Case{"8443", "0.0.0.0", "https://127.0.0.1:8443"},
             Case{"8443", "::", "https://127.0.0.1:8443"},
             Case{"8443", "10.0.0.5", "https://10.0.0.5:8443"},
             Case{"8443", "::1", "https://[::1]:8443"},
             Case{"8443", "2001:DB8::5", "https://[2001:db8::5]:8443"},
             Case{"08443", "localhost", "https://localhost:8443"},
         }) {
        auto address = agentProxyAddress(agentAt(c.port, c.bindAddr));
        ASSERT_TRUE(address) << c.port << " " << c.bindAddr << ": " << address.error().text();
        EXPECT_EQ(*address, c.address) << c.port << " " << c.bindAddr;
    }
}

TEST(AutoconfigVhost, RefusesAgentSettingsThatWouldBecomeNginxText) {
    struct Case {
        const char* port;
        const char* bindAddr;
        const char* error;
    };
    for (const Case& c : {
             Case{"", "", R"(agent port "" is no port number)"},
             Case{"0", "", R"(agent port "0" is no port number)"},
             Case{"70000", "", R"(agent port "70000" is no port number)"},
             Case{"443; return 200", "", R"(agent port "443; return 200" is no port number)"},
             Case{"8443", "10.0.0.0/8",
                  R"(agent bind address "10.0.0.0/8" is no address nginx can proxy to)"},
             Case{"8443", "127.0.0.1;\n}",
                  R"(agent bind address "127.0.0.1;\n}" is no address nginx can proxy to)"},
         }) {
        auto address = agentProxyAddress(agentAt(c.port, c.bindAddr));
        ASSERT_FALSE(address) << c.port << " " << c.bindAddr << ": " << *address;
        EXPECT_EQ(address.error().text(), c.error);
    }
}

TEST(AutoconfigVhost, TextServesBothHostNamesAndPassesOnlyTheClientPaths) {
    // The end of each proxied location, identical for all four, so each passes on the same Host
    // and client address headers.
    const std::string proxy =
        " { proxy_pass https://127.0.0.1:8443; proxy_set_header Host $host; "
        "proxy_set_header X-Real-IP $remote_addr; }\n";
    const std::string live = "/etc/letsencrypt/live/tamrel-autoconfig-Mail.example.com";
    auto text = autoconfigVhostText("Mail.example.com", "https://127.0.0.1:8443");
    ASSERT_TRUE(text) << text.error().text();
    // Three paths match exactly and the autodiscover one by a regular expression that ignores
    // case, because clients differ in how they write it. Any other path gets 404 and does not
    // reach the agent. The domain keeps its capital M in the server names and the certificate
    // paths.
    EXPECT_EQ(*text,
              "# Managed by tamrel Sitedesk — mail autoconfiguration (HTTPS) for "
              "Mail.example.com.\n"
              "server {\n"
              "    listen 443 ssl;\n"
              "    listen [::]:443 ssl;\n"
              "    server_name autoconfig.Mail.example.com autodiscover.Mail.example.com;\n"
              "\n"
              "    ssl_certificate     " +
                  live +
                  "/fullchain.pem;\n"
                  "    ssl_certificate_key " +
                  live +
                  "/privkey.pem;\n"
                  "\n"
                  "    location = /mail/config-v1.1.xml" +
                  proxy + "    location = /.well-known/autoconfig/mail/config-v1.1.xml" + proxy +
                  "    location ~* ^/autodiscover/autodiscover\\.(xml|json)$" + proxy +
                  "    location = /email/mobileconfig" + proxy +
                  "    location / { return 404; }\n"
                  "}\n");
    // The file name carries the domain, so each domain has its own vhost file, and the case is
    // kept here too.
    EXPECT_EQ(autoconfigVhostPath("Mail.example.com"),
              "/etc/nginx/sites-enabled/10-tamrel-autoconfig-Mail.example.com.conf");
}

}  // namespace
}  // namespace tamrel::certdns

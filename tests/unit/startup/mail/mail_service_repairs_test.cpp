#include <string>

#include <gtest/gtest.h>

#include "startup/mail/autoconfig_catchall_vhost.hpp"
#include "startup/mail/dovecot_ssl_migration.hpp"

namespace tamrel::startup {
namespace {

TEST(DovecotSSLDropIn, PathsComeFromEitherSyntaxFirstLineWins) {
    struct Case {
        std::string_view text, cert, key;
    };
    for (const Case& c : {
             Case{"ssl = required\n  ssl_cert = </etc/a.pem\nssl_key =  </etc/a.key \n",
                  "/etc/a.pem", "/etc/a.key"},
             Case{"ssl_server_cert_file = /etc/b.pem\nssl_cert = </etc/a.pem\n"
                  "ssl_server_key_file=/etc/b.key\n",
                  "/etc/b.pem", "/etc/b.key"},
             Case{"ssl_cert = </etc/first.pem\nssl_cert = </etc/second.pem\n", "/etc/first.pem",
                  ""},
             Case{"ssl_cert =\nssl_key\n", "", ""},
             Case{"# ssl_cert = </commented.pem\n", "", ""},
         }) {
        EXPECT_EQ(extractDovecotCertPath(c.text), c.cert) << c.text;
        EXPECT_EQ(extractDovecotKeyPath(c.text), c.key) << c.text;
    }
}

TEST(AutoconfigCatchAllVhost, DefaultAgentAddressGivesTheFixedText) {
    auto text = autoconfigCatchAllVhostText("https://127.0.0.1:50000");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text,
              R"(# Managed by tamrel Sitedesk — mail client autoconfiguration. DO NOT EDIT.
# Routes autoconfig.<domain> (Thunderbird) and autodiscover.<domain> (Outlook)
# to the agent's public endpoints on 127.0.0.1:50000, naming the client in X-Real-IP.
server {
    listen 80;
    listen [::]:80;
    server_name ~^autoconfig\..+$ ~^autodiscover\..+$;

    location ^~ /.well-known/acme-challenge/ {
        root /var/www/html;
        default_type text/plain;
    }

    location = /mail/config-v1.1.xml {
        proxy_pass https://127.0.0.1:50000;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
    }

    location = /.well-known/autoconfig/mail/config-v1.1.xml {
        proxy_pass https://127.0.0.1:50000;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
    }

    location ~* ^/autodiscover/autodiscover\.(xml|json)$ {
        proxy_pass https://127.0.0.1:50000;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
    }

    location / { return 404; }
}
)");
    const std::string other = autoconfigCatchAllVhostText("https://[::1]:8443").value();
    EXPECT_EQ(other.find("50000"), std::string::npos);
    EXPECT_NE(other.find("endpoints on [::1]:8443, naming"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::startup

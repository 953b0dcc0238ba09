#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/certs/vhost_meta.hpp"

namespace tamrel::certdns {
namespace {

using ::testing::ElementsAre;

TEST(VhostMeta, PHPSiteRootSocketAndAccessLists) {
    const std::string vhost =
        "server {\n"
        "    listen 80;\n"
        "    server_name shop.test;\n"
        "    location ^~ /.well-known/acme-challenge/ {\n"
        "        root /var/lib/tamrel/acme-webroot;\n"
        "        allow all;\n"
        "    }\n"
        "    location / { return 301 https://$host$request_uri; }\n"
        "}\n"
        "server {\n"
        "    server_name shop.test;\n"
        "    deny 10.0.0.9;\n"
        "    allow 192.0.2.0/24;\n"
        "    deny all;\n"
        "    location ^~ /.well-known/acme-challenge/ {\n"
        "        root /var/lib/tamrel/acme-webroot;\n"
        "        allow all;\n"
        "    }\n"
        "    root /var/www/customers/alice/public_html;\n"
        "    location ~ \\.php$ {\n"
        "        fastcgi_pass unix:/run/php/php8.3-fpm-alice.sock;\n"
        "    }\n"
        "}\n";
    VhostMeta meta = parseVhostMeta(vhost);
    EXPECT_EQ(meta.username, "alice");
    EXPECT_EQ(meta.documentRoot, "/var/www/customers/alice/public_html");
    EXPECT_EQ(meta.phpSocket, "php8.3-fpm-alice.sock");
    EXPECT_THAT(meta.accessRules, ElementsAre("deny 10.0.0.9", "allow 192.0.2.0/24", "deny all"));

    VhostMeta proxy = parseVhostMeta(
        "server {\n    root /srv/app;\n    location / { proxy_pass http://127.0.0.1:3000; }\n}\n");
    EXPECT_EQ(proxy.username, "");
    EXPECT_EQ(proxy.documentRoot, "/srv/app");
}

}  // namespace
}  // namespace tamrel::certdns

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/certs/acme_webroot.hpp"
#include "certdns/certs/vhost_meta.hpp"

namespace tamrel::certdns {
namespace {

using ::testing::ElementsAre;

TEST(NginxServerBlocks, CommentsNeitherMatchNorCountBraces) {
    const std::string text =
        "# server { in a comment\n"
        "server {\n"
        "    # server_name example.test; }\n"
        "    server_name other.test;\n"
        "    root /srv/other;\n"
        "}\n"
        "  server{\n"
        "    server_name www.example.test example.test   shop.test;\n"
        "    location /x { root /srv/inner; }\n"
        "    root /var/www/customers/alice/public_html;\n"
        "}\n"
        "server {\n"
        "    server_name unclosed.test;\n";
    auto blocks = splitNginxServerBlocks(text);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].starts_with("server {"));
    // The white space the start pattern took belongs to the block.
    EXPECT_TRUE(blocks[1].starts_with("\n  server{"));
    EXPECT_FALSE(nginxServerBlockMatchesDomain(blocks[0], "example.test"));
    EXPECT_TRUE(nginxServerBlockMatchesDomain(blocks[1], "example.test"));
    EXPECT_FALSE(nginxServerBlockMatchesDomain(blocks[1], "Example.test"));
    EXPECT_EQ(nginxTopLevelRoot(blocks[0]), "/srv/other");
    // A root inside a one-line location does not begin its line.
    EXPECT_EQ(nginxTopLevelRoot(blocks[1]), "/var/www/customers/alice/public_html");
}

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

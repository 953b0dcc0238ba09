#include "sites/vhosts/staging_vhost.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// The whole staging vhost as written, byte for byte, for a domain with no certificate of its own.
TEST(StagingVhost, WritesBothServerBlocks) {
    exec::RecordingRunner recorder;  // nginx's version probe runs nothing on the host
    test::TempDir dir;
    const std::string path = dir / "ann-staging.conf";
    auto written = renderStagingVhost(
        path, "ann", "8.3", "/var/www/customers/ann/staging/public_html", "staging.ann.test");
    ASSERT_TRUE(written) << written.error().text();
    const std::string httpsListen = nginx::usesHTTP2Directive()
                                        ? "    listen 443 ssl;\n    http2 on;\n"
                                        : "    listen 443 ssl http2;\n";
    EXPECT_EQ(test::fileText(path),
              "# tamrel Sitedesk — Staging vhost for staging.ann.test (panel-owned — do not edit)\n"
              "# STAGING_PATH: /var/www/customers/ann/staging/public_html\n"
              "server {\n"
              "    listen 80;\n"
              "    server_name staging.ann.test;\n"
              "\n"
              "    # ACME challenge for Let's Encrypt must stay on HTTP.\n"
              "    location ^~ /.well-known/acme-challenge/ {\n"
              "        root /var/www/customers/ann/public_html;\n"
              "        default_type \"text/plain\";\n"
              "        try_files $uri =404;\n"
              "    }\n"
              "\n"
              "    location / {\n"
              "        return 301 https://$host$request_uri;\n"
              "    }\n"
              "    disable_symlinks if_not_owner;\n"
              "}\n"
              "\n"
              "server {\n" +
                  httpsListen +
                  "    server_name staging.ann.test;\n"
                  "\n"
                  "    ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;\n"
                  "    ssl_certificate_key /etc/ssl/private/ssl-cert-snakeoil.key;\n"
                  "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                  "    ssl_prefer_server_ciphers on;\n"
                  "\n"
                  "    root /var/www/customers/ann/staging/public_html;\n"
                  "    index index.php index.html;\n"
                  "    disable_symlinks if_not_owner;\n"
                  "\n"
                  "    add_header X-Robots-Tag \"noindex, nofollow\" always;\n"
                  "\n"
                  "    location / {\n"
                  "        try_files $uri $uri/ /index.php?$args;\n"
                  "    }\n"
                  "\n"
                  "    location ~ \\.php$ {\n"
                  "        include snippets/fastcgi-php.conf;\n"
                  "        fastcgi_pass unix:/run/php/php8.3-fpm-ann.sock;\n"
                  "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
                  "        include fastcgi_params;\n"
                  "    }\n"
                  "\n"
                  "    location ~ /\\.ht {\n"
                  "        deny all;\n"
                  "    }\n"
                  "}\n");
}

}  // namespace
}  // namespace tamrel::sites

#include "certdns/certs/custom_certificate.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::certdns {
namespace {

// A pair that could not be put in front of a site leaves the domain's previous pair, or none,
// as it was: a failed request never changes what a later vhost of the domain would name.
TEST(CustomCertificate, APairWithoutASiteVhostLeavesThePreviousPairInPlace) {
    test::TempDir dir;
    Config cfg;
    cfg.nginxConfigDir = dir / "sites-enabled";
    std::filesystem::create_directories(cfg.nginxConfigDir);
    auto block = tmpl::Template::parse("https", "server {}\n");
    ASSERT_TRUE(block) << block.error().text();
    const std::string pairs = dir.path() + "/custom/";
    const CustomSSLRequest request{.Domain = "shop.example.test",
                                   .CertPEM = "-----BEGIN CERTIFICATE-----\nnew\n",
                                   .KeyPEM = "-----BEGIN PRIVATE KEY-----\nnew\n"};
    for (bool hadPair : {true, false}) {
        SCOPED_TRACE(hadPair ? "previous pair" : "no pair before");
        const std::string cert = pairs + "shop.example.test/fullchain.pem";
        const std::string key = pairs + "shop.example.test/privkey.pem";
        std::filesystem::remove_all(pairs);
        if (hadPair) {
            dir.write("custom/shop.example.test/fullchain.pem", "old certificate");
            dir.write("custom/shop.example.test/privkey.pem", "old key");
            ::chmod(key.c_str(), 0600);
        }
        exec::RecordingRunner recorder;

        auto installed = installCustomCertificate(cfg, *block, request, pairs);

        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().status, 500);
        EXPECT_EQ(installed.error().message, "Nginx-Vhost nicht gefunden");
        EXPECT_EQ(fs::readFile(cert).value_or("<none>"), hadPair ? "old certificate" : "<none>");
        EXPECT_EQ(fs::readFile(key).value_or("<none>"), hadPair ? "old key" : "<none>");
        EXPECT_TRUE(recorder.calls().empty());
    }
}

// The domain's vhost is written as its port-80 redirect followed by the rendered HTTPS block,
// byte for byte.
TEST(CustomCertificate, WritesTheRedirectThenTheHTTPSBlock) {
    test::TempDir dir;
    Config cfg;
    cfg.nginxConfigDir = dir / "sites-enabled";
    cfg.nginxReloadCmd = "systemctl reload nginx";
    std::filesystem::create_directories(cfg.nginxConfigDir);
    dir.write("sites-enabled/ann-shop.example.test.conf",
              "server {\n    listen 80;\n    server_name shop.example.test;\n"
              "    root /var/www/customers/ann/public_html;\n"
              "    location ~ \\.php$ {\n"
              "        fastcgi_pass unix:/run/php/php8.3-fpm-ann.sock;\n    }\n}\n");
    auto block =
        tmpl::Template::parse("https", "server {\n    ssl_certificate {{.CertFile}};\n}\n");
    ASSERT_TRUE(block) << block.error().text();
    const std::string pairs = dir.path() + "/custom/";
    const CustomSSLRequest request{.Domain = "shop.example.test",
                                   .CertPEM = "-----BEGIN CERTIFICATE-----\nnew\n",
                                   .KeyPEM = "-----BEGIN PRIVATE KEY-----\nnew\n"};
    exec::RecordingRunner recorder;

    auto installed = installCustomCertificate(cfg, *block, request, pairs);

    ASSERT_TRUE(installed) << installed.error().error;
    EXPECT_EQ(fs::readFile(cfg.nginxConfigDir + "/ann-shop.example.test.conf").value_or("<none>"),
              "server {\n"
              "    listen 80;\n"
              "    listen [::]:80;\n"
              "    server_name shop.example.test www.shop.example.test;\n"
              "    return 301 https://$host$request_uri;\n"
              "}\n"
              "server {\n"
              "    ssl_certificate " +
                  pairs + "shop.example.test/fullchain.pem;\n}\n");
}

}  // namespace
}  // namespace tamrel::certdns

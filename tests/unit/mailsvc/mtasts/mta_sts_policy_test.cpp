/*
 * Compares generated MTA-STS texts byte for byte: the policy built from mode, MX hosts and
 * lifetime, and the nginx vhost in its two stages. Nothing is written or run; the vhost calls
 * leave out the paths argument, so the expected text shows the default locations.
 */
#include <gtest/gtest.h>

#include "mailsvc/mtasts/mta_sts.hpp"

namespace tamrel::mailsvc::mtasts {
namespace {

TEST(MtaStsPolicy, ModeLifetimeAndMxLinesFollowTheRequest) {
    struct Case {
        const char* mode;
        std::vector<std::string> mx;
        std::int64_t maxAge;
        const char* policy;
    };
    for (const Case& c : {
             Case{"enforce",
                  {"mx.a.test"},
                  86400,
                  "version: STSv1\r\nmode: enforce\r\nmx: mx.a.test\r\nmax_age: 86400\r\n"},
             Case{"none",
                  {"mx.a.test"},
                  1,
                  "version: STSv1\r\nmode: none\r\nmx: mx.a.test\r\nmax_age: 1\r\n"},
             Case{"Enforce",
                  {"mx.a.test"},
                  0,
                  "version: STSv1\r\nmode: testing\r\nmx: mx.a.test\r\nmax_age: 604800\r\n"},
             Case{"",
                  {" mx1.a.test. ", "", "  ", "mx2.a.test"},
                  -5,
                  "version: STSv1\r\nmode: testing\r\nmx: mx1.a.test\r\nmx: mx2.a.test\r\n"
                  "max_age: 604800\r\n"},
         }) {
        // "enforce" and "none" pass through, whereas "Enforce" and an empty mode both become
        // testing. A lifetime of 1 is kept, but 0 and -5 turn into 604800 seconds, a week. Blank
        // MX entries give no line, and " mx1.a.test. " loses its blanks and final dot.
        EXPECT_EQ(buildMTASTSPolicy(c.mode, c.mx, c.maxAge), c.policy) << c.mode;
    }
}

TEST(MtaStsPolicy, OnlyTheSecondStageServesThePolicyOverHttps) {
    const std::string http = mtaStsVhostText("a.test", VhostStage::httpOnly).value();
    const std::string both = mtaStsVhostText("a.test", VhostStage::withHttps).value();
    EXPECT_EQ(
        http,
        "# Managed by tamrel Sitedesk — MTA-STS policy host for a.test.\n"
        "server {\n"
        "    listen 80;\n"
        "    listen [::]:80;\n"
        "    server_name mta-sts.a.test;\n"
        "    location ^~ /.well-known/acme-challenge/ { root /var/lib/tamrel/acme-webroot; }\n"
        "    location / { return 404; }\n"
        "}\n");
    // The second stage only appends to the first, so port 80 goes on answering certificate
    // challenges. The added server names certificate files, and nginx rejects a configuration
    // whose certificate cannot be loaded; that is why the first stage has to do without it.
    EXPECT_EQ(
        both,
        http +
            "server {\n"
            "    listen 443 ssl;\n"
            "    listen [::]:443 ssl;\n"
            "    server_name mta-sts.a.test;\n"
            "\n"
            "    ssl_certificate     /etc/letsencrypt/live/tamrel-mta-sts-a.test/fullchain.pem;\n"
            "    ssl_certificate_key /etc/letsencrypt/live/tamrel-mta-sts-a.test/privkey.pem;\n"
            "\n"
            "    location = /.well-known/mta-sts.txt {\n"
            "        default_type text/plain;\n"
            "        alias /var/lib/tamrel/mta-sts/a.test.txt;\n"
            "    }\n"
            "    location / { return 404; }\n"
            "}\n");
}

}  // namespace
}  // namespace tamrel::mailsvc::mtasts

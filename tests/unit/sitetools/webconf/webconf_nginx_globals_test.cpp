// The globals file's texts, reading a directive, and taking stock directives over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {
namespace {

const std::string header = "# Managed by tamrel Sitedesk — do not edit manually.\n";
const std::string compression =
    "gzip_types text/plain text/css application/json application/javascript text/xml "
    "application/xml application/xml+rss text/javascript image/svg+xml;\n"
    "gzip_vary on;\n"
    "gzip_min_length 1024;\n";

TEST(NginxGlobals, SaveTextHoldsTheSetDirectivesOnly) {
    struct Case {
        const char* why;
        WebGlobals values;
        std::string text;
    } cases[] = {
        {"nothing set", {}, header},
        {"body size alone", {.clientMaxBodySize = "64m"}, header + "client_max_body_size 64m;\n"},
        {"gzip in capitals adds the compression lines",
         {.gzip = "ON"},
         header + "gzip ON;\n" + compression},
        {"gzip off alone", {.gzip = "off"}, header + "gzip off;\n"},
        {"worker_connections only adds the note",
         {.workerConnections = "4096", .serverTokens = "off"},
         header + "# Note: worker_connections must be inside events block in nginx.conf\n"
                  "server_tokens off;\n"},
        {"all, in order",
         {.workerConnections = "1", .clientMaxBodySize = "1g", .gzip = "on", .serverTokens = "on"},
         header +
             "# Note: worker_connections must be inside events block in nginx.conf\n"
             "client_max_body_size 1g;\ngzip on;\n" +
             compression + "server_tokens on;\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(buildGlobalsText(c.values), c.text) << c.why;

    const std::string seed = seedGlobalsText();
    EXPECT_EQ(seed.size(), 520u);
    EXPECT_TRUE(seed.ends_with("gzip on;\n" + compression));
}

TEST(NginxGlobals, ReadsTheLastActiveDirective) {
    const std::string conf =
        "user www-data;\nworker_processes auto;\nevents {\n\tworker_connections 768;\n}\n"
        "http {\n\tclient_max_body_size 10m;\n\t# server_tokens off;\n\tgzip on;\n"
        "\tgzip_types text/css;\n\tssl_protocols TLSv1.2 TLSv1.3;\n}\n";
    EXPECT_EQ(extractNginxDirective(conf, "worker_processes"), "auto");
    EXPECT_EQ(extractNginxDirective(conf, "worker_connections"), "768");
    EXPECT_EQ(extractNginxDirective(conf, "gzip"), "on");
    EXPECT_EQ(extractNginxDirective(conf, "ssl_protocols"), "TLSv1.2 TLSv1.3");
    EXPECT_EQ(extractNginxDirective(conf, "server_tokens"), "") << "a commented line is ignored";
    EXPECT_EQ(extractNginxDirective(conf + "\nclient_max_body_size 64m;\n", "client_max_body_size"),
              "64m");
    // A second directive on the same line does not start a line.
    EXPECT_EQ(extractNginxDirective("gzip on; server_tokens off;\n", "server_tokens"), "");
}

TEST(NginxGlobals, TakesOverEveryActiveStockLine) {
    const std::string tail = ";  # disabled by tamrel — managed in conf.d/tamrel-globals.conf";
    const std::string conf =
        "http {\n\tgzip on;\n\t# gzip_vary on;\n\tgzip_types text/css;\n"
        "\tserver {\n        gzip  off;\n\t}\n}\n";
    TakenOver done = commentOutStockDirectives(conf, {"client_max_body_size", "gzip"});
    EXPECT_EQ(done.names, std::vector<std::string>{"gzip"});
    EXPECT_EQ(done.text, "http {\n\t# gzip on" + tail +
                             "\n\t# gzip_vary on;\n\tgzip_types "
                             "text/css;\n\tserver {\n        # gzip off" +
                             tail + "\n\t}\n}\n");
    // Once commented out, nothing matches again.
    TakenOver again = commentOutStockDirectives(done.text, {"gzip"});
    EXPECT_TRUE(again.names.empty());
    EXPECT_EQ(again.text, done.text);
}

}  // namespace
}  // namespace tamrel::sitetools

// Caching of an installation through the API, with the sandbox's wp fake and a small nginx of
// the test's own on 127.0.0.1:443: the status reads plugins, drop-ins and the page cache tree
// without following links, and probes the micro-cache through this host's nginx only; setup,
// removal and flushing send their wp-cli commands as the customer.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/user_account.hpp"
#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

// These strings are built from one another, and within one source file they are initialised in the
// order written, so home has to stay first.
const std::string home = "/var/www/customers/alice";
const std::string wpDir = home + "/public_html";
const std::string content = wpDir + "/wp-content";
const std::string supercache = content + "/cache/supercache";
const std::string nginxDir = "/var/tmp/wp-cache-nginx";

// Keys in extra are added to the base body and replace those of the same name, so a test can also
// override a default.
Json with(const Json& extra = Json::object()) {
    Json body{{"linux_username", "alice"}, {"document_root", wpDir}, {"wp_path", "/"}};
    body.update(extra);
    return body;
}

// The command is wrapped in single quotes and therefore must not contain one itself. Running as
// alice makes her the owner of what it creates.
void asAlice(const std::string& command) {
    shell("runuser -u alice -- sh -c '" + command + "'");
}

// The wp-cli arguments of every call so far, the path left out.
std::vector<Json> argvs() {
    std::vector<Json> out;
    for (const Json& call : wpCalls()) {
        Json argv = call["argv"];
        // Drops the first argument of each call, so expected lists can start at the wp-cli
        // command, such as "plugin", "list".
        argv.erase(argv.begin());
        out.push_back(argv);
    }
    return out;
}

// An nginx on 127.0.0.1:443 for three names no resolver knows, with a certificate the sandbox's
// CA bundle trusts: shop.example caches the answers of a backend and says how in the cache
// header, moved.example redirects with the header set, plain.example has no cache.
void startProbeNginx() {
    TestCert cert =
        makeTestCert(nginxDir, "shop.example", {"shop.example", "moved.example", "plain.example"});
    ASSERT_FALSE(cert.certPath.empty());
    // The certificate joins the bundle before the agent starts, and the cache directory exists
    // before nginx does.
    shell("cat " + cert.certPath + " >> /etc/ssl/certs/ca-certificates.crt && mkdir -p " +
          nginxDir + "/cache");
    // The stream is a temporary that closes at the end of this statement, so the whole
    // configuration is on disk when nginx reads it. The backend on 8089 does not log, which leaves
    // only requests to port 443 in access.log.
    std::ofstream(nginxDir + "/nginx.conf")
        << "user root;\npid " << nginxDir << "/nginx.pid;\n"
        << "error_log " << nginxDir << "/error.log;\nevents {}\nhttp {\n"
        << "  log_format probe '$host $server_port $request';\n"
        << "  access_log " << nginxDir << "/access.log probe;\n"
        << "  proxy_temp_path " << nginxDir << "/temp;\n"
        << "  proxy_cache_path " << nginxDir << "/cache keys_zone=probe:1m;\n"
        << "  ssl_certificate " << cert.certPath << ";\n  ssl_certificate_key " << cert.keyPath
        << ";\n"
        << "  server { listen 127.0.0.1:8089; access_log off; location / { return 200 \"page\\n\"; "
           "} }\n"
        << "  server { listen 127.0.0.1:443 ssl; server_name shop.example;\n"
        << "    location / { proxy_pass http://127.0.0.1:8089; proxy_cache probe;\n"
        << "      proxy_cache_valid 200 30s; add_header X-Tamrel-Cache $upstream_cache_status "
           "always; } }\n"
        << "  server { listen 127.0.0.1:443 ssl; server_name moved.example;\n"
        << "    location / { add_header X-Tamrel-Cache BYPASS always; return 302 /elsewhere; } }\n"
        << "  server { listen 127.0.0.1:443 ssl; server_name plain.example;\n"
        << "    location / { return 200 \"plain\\n\"; } }\n}\n";
    shell("nginx -c " + nginxDir + "/nginx.conf");
}

class WPCacheTest : public AgentSuite {
  protected:
    // The parent directory has to exist before useradd creates the home in it, and the probe nginx
    // is up before the agent that will ask it.
    static void SetUpTestSuite() {
        shell("mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d " + home + " alice");
        startProbeNginx();
        startAgent();
    }
    static void TearDownTestSuite() {
        // The "|| true" keeps the status at 0 when there is no nginx left to kill, as shell treats
        // any other status as a failure.
        shell("kill $(cat " + nginxDir + "/nginx.pid) 2>/dev/null || true");
        // This static function hides the base class's, so the base cleanup has to be called by
        // name.
        AgentSuite::TearDownTestSuite();
    }
    // Each test starts with an empty wp-content that belongs to alice, and with a fresh wp fake.
    // The probe nginx with its cache and access log is not reset.
    void SetUp() override {
        resetWPFake();
        shell("rm -rf " + wpDir);
        asAlice("mkdir -p " + content);
    }
    Json status(const Json& extra = Json::object()) {
        HttpResponse r = client->post("/api/v1/wordpress/cache-status", with(extra));
        // EXPECT rather than ASSERT, because ASSERT works only in functions that return void.
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "OK");
        return r.json()["data"];
    }
};

TEST_F(WPCacheTest, StatusCombinesPluginsDropInsAndThePageCacheTree) {
    // akismet is no cache plugin and must be missing from the result, while an inactive cache
    // plugin is still listed with its status.
    answerWP(Json::array({{{"match", {"plugin", "list"}},
                           {"stdout", R"([{"name":"w3-total-cache","status":"inactive"},)"
                                      R"({"name":"akismet","status":"active"},)"
                                      R"({"name":"wp-super-cache","status":"active"}])"}}}));
    // Two pages, a link to a directory full of root's files and a FIFO; the link and the FIFO
    // count as themselves.
    shell(
        "mkdir -p /var/tmp/wp-cache-elsewhere && head -c 4096 /dev/zero > "
        "/var/tmp/wp-cache-elsewhere/big");
    // object-cache.php exists and advanced-cache.php does not, hence object_cache true and
    // page_cache false below.
    asAlice("touch " + content + "/object-cache.php && mkdir -p " + supercache +
            "/shop.example/blog && printf 0123456789 > " + supercache +
            "/shop.example/index.html && printf 01234 > " + supercache +
            "/shop.example/blog/index.html.gz && ln -s /var/tmp/wp-cache-elsewhere " + supercache +
            "/elsewhere && mkfifo " + supercache + "/pipe");
    Json data = status();
    // Four entries: two pages, the link and the FIFO; directories do not count. The size is 10 + 5
    // bytes for the pages plus 27 for the link, whose size is the length of its target path, so
    // 42. The 4096 bytes behind the link must not appear.
    EXPECT_EQ(
        data,
        Json({{"cache_plugins", {{"w3-total-cache", "inactive"}, {"wp-super-cache", "active"}}},
              {"object_cache", true},
              {"page_cache", false},
              {"plugin_cache_files", 4},
              {"plugin_cache_size", 15 + std::string("/var/tmp/wp-cache-elsewhere").size()},
              {"fastcgi_probe", ""}}));
    EXPECT_EQ(argvs(),
              std::vector<Json>({{"plugin", "list", "--format=json", "--fields=name,status"}}));
    // wp-cli has to run under the customer's uid, not the agent's.
    EXPECT_EQ(wpCalls()[0]["uid"], host::lookupUserAccount("alice").value().uid);

    // Output that is no list of rows, a failing wp-cli, a page cache that is a link: empty parts.
    shell("rm -rf " + content + "/cache && mkdir -p /var/tmp/wp-cache-elsewhere/sub");
    // The old cache tree is removed first because ln -s would otherwise put the link inside the
    // existing supercache directory. Now the root of the tree is itself a link, and must count as
    // nothing.
    asAlice("mkdir -p " + content + "/cache && ln -s /var/tmp/wp-cache-elsewhere " + supercache +
            " && touch " + content + "/advanced-cache.php");
    // Text that is not JSON, a row without a status, and a perfect row from a command that exits
    // with 1: the exit code outweighs usable output.
    for (const Json& answer :
         {Json{{"stdout", "Error: no"}}, Json{{"stdout", R"([{"name":"breeze"}])"}},
          Json{{"stdout", R"([{"name":"breeze","status":"active"}])"}, {"exit", 1}}}) {
        Json a = answer;
        a["match"] = {"plugin", "list"};
        answerWP(Json::array({a}));
        // status also checks for 200, so a part that cannot be read leaves only that part empty
        // and does not fail the request.
        Json degraded = status();
        EXPECT_EQ(degraded["cache_plugins"], Json::object()) << answer.dump();
        EXPECT_EQ(degraded["page_cache"], true);
        EXPECT_EQ(degraded["plugin_cache_files"], 0);
        EXPECT_EQ(degraded["plugin_cache_size"], 0);
    }
}

TEST_F(WPCacheTest, ProbeAsksThisHostsNginxTwiceUnderTheSiteName) {
    struct Case {
        const char* siteUrl;
        const char* probe;
    };
    // The port, path and scheme of the address do not matter: 8443 and http both end up on 443
    // with "/". The first request to shop.example fills the cache and the second finds it, hence
    // HIT. A missing scheme, a user part and an IPv6 literal give an empty answer without a
    // request.
    for (const Case& c : std::vector<Case>{
             // No resolver knows the names: only the pinned loopback address reaches them.
             {"https://shop.example:8443/some/page", "HIT"},
             {"http://moved.example", "BYPASS"},
             {"https://plain.example/", ""},
             {"shop.example", ""},
             {"", ""},
             {"https://shop.example@127.0.0.1/", ""},
             {"https://[::1]/", ""},
         }) {
        // The log compared after the loop covers the whole life of the nginx, so another test in
        // this suite that passes a site_url of these names would add lines to it.
        EXPECT_EQ(status({{"site_url", c.siteUrl}})["fastcgi_probe"], c.probe)
            << c.siteUrl << fileText(nginxDir + "/error.log");
    }
    // Two requests for each name that parsed, each on port 443 with the name alone as Host.
    EXPECT_EQ(fileText(nginxDir + "/access.log"),
              "shop.example 443 GET / HTTP/1.1\nshop.example 443 GET / HTTP/1.1\n"
              "moved.example 443 GET / HTTP/1.1\nmoved.example 443 GET / HTTP/1.1\n"
              "plain.example 443 GET / HTTP/1.1\nplain.example 443 GET / HTTP/1.1\n");
}

TEST_F(WPCacheTest, SetupRemoveAndFlushSendTheirCommands) {
    // One row per request: what the fake answers, then the expected status, the exact wp-cli calls
    // in order, and the message. An empty argv means the request must be refused before wp-cli is
    // started.
    struct Case {
        const char* route;
        const char* plugin;
        Json answers;
        int status;
        std::vector<Json> argv;
        const char* message;
    };
    const Json fails = {{"exit", 1}, {"stderr", "no such plugin"}};
    // Builds an answer list with one entry that makes the matching command exit with 1 and an
    // error text; the rows rely on other commands still succeeding.
    auto failing = [&](Json match) {
        Json a = fails;
        a["match"] = std::move(match);
        return Json::array({a});
    };
    // Only wp-super-cache needs an option set after its installation; the w3-total-cache row arms
    // a failing "option" answer that is not met. Removal asks is-installed first, and a failure
    // there ends in 404 without an uninstall. "--all" is refused as a plugin name, so it does not
    // reach wp-cli as a flag.
    for (const Case& c : std::vector<Case>{
             {"cache-setup",
              "wp-super-cache",
              Json::array(),
              200,
              {{"plugin", "install", "wp-super-cache", "--activate"},
               {"option", "update", "wpsupercache_enabled", "1"}},
              "Cache-Plugin installiert und aktiviert"},
             {"cache-setup",
              "w3-total-cache",
              failing({"option"}),
              200,
              {{"plugin", "install", "w3-total-cache", "--activate"}},
              "Cache-Plugin installiert und aktiviert"},
             {"cache-setup",
              "wp-fastest-cache",
              failing({"plugin", "install"}),
              500,
              {{"plugin", "install", "wp-fastest-cache", "--activate"}},
              "Cache-Plugin konnte nicht installiert werden"},
             {"cache-setup",
              "redis-cache",
              Json::array(),
              400,
              {},
              "Nicht unterstütztes Cache-Plugin"},
             {"cache-remove", "--all", Json::array(), 400, {}, "Nicht unterstütztes Cache-Plugin"},
             {"cache-remove",
              "wp-super-cache",
              failing({"plugin", "is-installed"}),
              404,
              {{"plugin", "is-installed", "wp-super-cache"}},
              "Cache-Plugin 'wp-super-cache' ist auf dieser Installation nicht vorhanden."},
             {"cache-remove",
              "w3-total-cache",
              Json::array(),
              200,
              {{"plugin", "is-installed", "w3-total-cache"},
               {"plugin", "uninstall", "w3-total-cache", "--deactivate"}},
              "Cache-Plugin deaktiviert und entfernt"},
             {"cache-remove",
              "w3-total-cache",
              failing({"plugin", "uninstall"}),
              500,
              {{"plugin", "is-installed", "w3-total-cache"},
               {"plugin", "uninstall", "w3-total-cache", "--deactivate"}},
              "Cache-Plugin konnte nicht entfernt werden"},
         }) {
        // Clears the recorded calls and the previous row's answers, without which argvs() would
        // add up over the rows.
        resetWPFake();
        answerWP(c.answers);
        HttpResponse r =
            client->post(std::string("/api/v1/wordpress/") + c.route, with({{"plugin", c.plugin}}));
        EXPECT_EQ(r.status, c.status) << c.route << " " << c.plugin << r.body;
        EXPECT_EQ(r.json()["message"], c.message) << c.route << " " << c.plugin;
        EXPECT_EQ(argvs(), c.argv) << c.route << " " << c.plugin;
        if (c.status == 200) {
            EXPECT_EQ(r.json()["data"]["plugin"], c.plugin);
        } else {
            EXPECT_EQ(r.json()["data"], nullptr);
        }
        // The message stays general, while the error field passes on what wp-cli wrote to stderr.
        if (c.status == 500)
            EXPECT_THAT(r.json()["error"].get<std::string>(),
                        ::testing::HasSubstr("no such plugin"));
    }
    // A body without the plugin field is refused as well.
    EXPECT_EQ(client->post("/api/v1/wordpress/cache-setup", with()).status, 400);

    resetWPFake();
    // The failing answer has an empty match, naming no command. The flush still sends both of its
    // commands, in this order, and answers 200.
    answerWP(failing(Json::array()));
    HttpResponse flushed = client->post("/api/v1/wordpress/cache-flush", with());
    ASSERT_EQ(flushed.status, 200) << flushed.body;
    EXPECT_EQ(flushed.json()["message"], "Cache geleert");
    EXPECT_EQ(argvs(), std::vector<Json>({{"cache", "flush"}, {"transient", "delete", "--all"}}));
}

}  // namespace
}  // namespace tamrel::test

// The server-wide nginx settings: the start-up step that takes the stock gzip line over and
// seeds compression, and the two routes that read and save the settings, on Debian's stock
// nginx.conf with real nginx serving a site.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/wait/wait_until.hpp"
#include "sitetools/webconf/nginx_compression.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"

namespace tamrel::test {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

constexpr const char* nginxConf = "/etc/nginx/nginx.conf";
constexpr const char* globals = "/etc/nginx/conf.d/tamrel-globals.conf";
const std::string header = "# Managed by tamrel Sitedesk — do not edit manually.\n";
const std::string takenOverGzip =
    "\t# gzip on;  # disabled by tamrel — managed in conf.d/tamrel-globals.conf\n";

// A static site on port 80 with a CSS file large enough to be compressed.
void setUpStaticSite() {
    shell("mkdir -p /srv/static && head -c 4000 /dev/zero | tr '\\0' 'a' > /srv/static/site.css");
    ASSERT_TRUE(fs::writeFileAtomic(
        "/etc/nginx/sites-enabled/static.conf",
        "server {\n    listen 80;\n    server_name static.test;\n    root /srv/static;\n}\n",
        0644));
}

std::string headerOf(const std::string& curlArgs, const std::string& name) {
    return runShell("curl -s -o /dev/null -D - -H 'Host: static.test' " + curlArgs +
                    " | tr -d '\\r' | sed -n 's/^" + name + ": //Ip'")
        .output;
}

std::string statusOf(const std::string& curlArgs) {
    return runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: static.test' " + curlArgs)
        .output;
}

// nginx reloads in the background: waits until `probe` gives `want`.
template <class Probe>
void waitFor(Probe probe, const std::string& want) {
    if (wait::until(std::chrono::seconds(120), [&] { return probe() == want; }))
        waitForOldNginxWorkersToStopAccepting();
    EXPECT_EQ(probe(), want);
}

const std::string css = "-H 'Accept-Encoding: gzip' http://127.0.0.1/site.css";

class WebConfig : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // nginx's own gzip line and no globals file, where an earlier start took them over.
        std::string conf = fileText(nginxConf);
        if (size_t at = conf.find(takenOverGzip); at != std::string::npos) {
            conf.replace(at, takenOverGzip.size(), "\tgzip on;\n");
        }
        ASSERT_TRUE(fs::writeFileAtomic(nginxConf, conf, 0644));
        ::unlink(globals);
        stock = fileText(nginxConf);
        ASSERT_THAT(stock, HasSubstr("\n\tgzip on;\n"));
        ASSERT_FALSE(exists(globals));
        setUpStaticSite();

        // A host whose configuration already fails its test: the step leaves it as it was.
        ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/conf.d/broken.conf", "no_such_thing;\n", 0644));
        const size_t calls = systemctlCalls().size();
        sitetools::EnsureNginxCompression();
        EXPECT_EQ(fileText(nginxConf), stock);
        EXPECT_FALSE(exists(globals));
        EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
        ::unlink("/etc/nginx/conf.d/broken.conf");

        // Without nginx.conf: no take-over, no seed, no command.
        shell("mv /etc/nginx/nginx.conf /etc/nginx/nginx.conf.away");
        sitetools::EnsureNginxCompression();
        EXPECT_FALSE(exists(globals));
        EXPECT_TRUE(callsSince(calls).empty());
        shell("mv /etc/nginx/nginx.conf.away /etc/nginx/nginx.conf");

        shell("systemctl start nginx");
        startAgent();
    }

    void TearDown() override { clearSystemctlFailures(); }

    static HttpResponse save(const Json& body) { return client->put("/api/v1/web/config", body); }

    static inline std::string stock;
};

TEST_F(WebConfig, StartTakesGzipOverAndSeedsCompression) {
    // Other steps of the start tune nginx.conf too; the gzip line is this step's.
    const std::string conf = fileText(nginxConf);
    EXPECT_THAT(conf, HasSubstr("\n" + takenOverGzip));
    EXPECT_THAT(conf, Not(HasSubstr("\n\tgzip on;")));
    const std::string seed = fileText(globals);
    EXPECT_EQ(seed.size(), 520u);
    EXPECT_THAT(seed, HasSubstr("\ngzip on;\ngzip_types text/plain text/css "));
    EXPECT_EQ(modeOf(globals), 0644);
    // A step of the start, done before the agent listens.
    std::vector<std::string> messages;
    for (const Json& line : agent->logs()) messages.push_back(line.value("msg", ""));
    auto seeded = std::ranges::find(messages, "nginx compression enabled");
    auto listening = std::ranges::find(messages, "HTTPS agent listening");
    EXPECT_TRUE(seeded < listening && listening != messages.end());
    EXPECT_THAT(systemctlCalls(), Contains("reload nginx"));
    waitFor([] { return headerOf(css, "Content-Encoding"); }, "gzip\n");

    HttpResponse r = client->get("/api/v1/web/config");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "OK");
    EXPECT_EQ(r.json()["error"], nullptr);
    const Json data = r.json()["data"];
    EXPECT_EQ(data["worker_processes"], "auto");
    EXPECT_THAT(data["worker_connections"].get<std::string>(), Not(""));
    EXPECT_EQ(data["client_max_body_size"], "");
    EXPECT_EQ(data["gzip"], "on");
    EXPECT_EQ(data["server_tokens"], "") << "the stock line is a comment";
    EXPECT_THAT(data["ssl_protocols"].get<std::string>(), HasSubstr("TLSv1.2"));

    // The next start finds nothing to take over and a globals file in place.
    struct stat confBefore {
    }, globalsBefore{};
    ::stat(nginxConf, &confBefore);
    ::stat(globals, &globalsBefore);
    const size_t calls = systemctlCalls().size();
    sitetools::EnsureNginxCompression();
    struct stat confAfter {
    }, globalsAfter{};
    ::stat(nginxConf, &confAfter);
    ::stat(globals, &globalsAfter);
    EXPECT_EQ(confAfter.st_ino, confBefore.st_ino);
    EXPECT_EQ(confAfter.st_mtim.tv_nsec, confBefore.st_mtim.tv_nsec);
    EXPECT_EQ(globalsAfter.st_ino, globalsBefore.st_ino);
    EXPECT_TRUE(callsSince(calls).empty());
}

TEST_F(WebConfig, SaveWritesTheFileTakesStockLinesOverAndEnforcesTheBodyLimit) {
    const Json connections = client->get("/api/v1/web/config").json()["data"]["worker_connections"];
    HttpResponse r = save({{"client_max_body_size", "1k"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        r.json(),
        (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Nginx configuration updated"}}));
    EXPECT_EQ(fileText(globals), header + "client_max_body_size 1k;\n");
    const std::string post = "--data-binary @/etc/nginx/mime.types http://127.0.0.1/site.css";
    waitFor([&] { return statusOf(post); }, "413");

    r = save({{"gzip", "ON"}, {"worker_connections", "4096"}, {"server_tokens", "off"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(globals),
              header +
                  "# Note: worker_connections must be inside events block in nginx.conf\n"
                  "gzip ON;\n"
                  "gzip_types text/plain text/css application/json application/javascript "
                  "text/xml application/xml application/xml+rss text/javascript image/svg+xml;\n"
                  "gzip_vary on;\ngzip_min_length 1024;\nserver_tokens off;\n");
    waitFor([] { return headerOf(css, "Content-Encoding"); }, "gzip\n");
    // server_tokens off leaves no version; the start-up hides the header whole where nginx
    // has the headers module.
    EXPECT_THAT(headerOf(css, "Server"), AnyOf(Eq(""), Eq("nginx\n")));
    EXPECT_EQ(client->get("/api/v1/web/config").json()["data"]["worker_connections"], connections);

    // A save that nginx refuses leaves both files as they were: the stock line it would take
    // over in nginx.conf stays active, and the globals file is back byte for byte.
    const std::string conf = fileText(nginxConf);
    std::string withLimit = conf;
    withLimit.insert(withLimit.find("\tsendfile on;"), "\tclient_max_body_size 10m;\n");
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, withLimit, 0644));
    const std::string before = fileText(globals);
    r = client->get("/api/v1/web/config");
    EXPECT_EQ(r.json()["data"]["client_max_body_size"], "10m");
    r = save({{"client_max_body_size", "abc"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx configuration test failed — changes reverted");
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("nginx -t: "));
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("directive invalid value"));
    EXPECT_EQ(fileText(globals), before);
    EXPECT_EQ(fileText(nginxConf), withLimit);
    EXPECT_EQ(client->get("/api/v1/web/config").json()["data"]["client_max_body_size"], "10m");
    EXPECT_TRUE(nginx::test().check());

    // A saved value wins over nginx.conf's.
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, withLimit, 0644));
    ASSERT_EQ(save({{"client_max_body_size", "64m"}}).status, 200);
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, withLimit, 0644));
    EXPECT_EQ(client->get("/api/v1/web/config").json()["data"]["client_max_body_size"], "64m");
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, conf, 0644));
}

// An administrator's nginx.conf kept elsewhere and linked: a save nginx refuses, whose take-over
// wrote through the link, leaves the link a link and the linked file as it was, mode included.
TEST_F(WebConfig, ARefusedSaveKeepsALinkedNginxConfALink) {
    ASSERT_EQ(save({{"server_tokens", "off"}}).status, 200);
    const std::string conf = fileText(nginxConf);
    const std::string admin = "/etc/nginx/admin/nginx.conf";
    std::string withLimit = conf;
    withLimit.insert(withLimit.find("\tsendfile on;"), "\tclient_max_body_size 10m;\n");
    shell(
        "mkdir -p /etc/nginx/admin && rm /etc/nginx/nginx.conf && "
        "ln -s admin/nginx.conf /etc/nginx/nginx.conf");
    ASSERT_TRUE(fs::writeFileAtomic(admin, withLimit, 0640));
    const std::string before = fileText(globals);

    HttpResponse r = save({{"client_max_body_size", "abc"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx configuration test failed — changes reverted");
    EXPECT_TRUE(stdfs::is_symlink(nginxConf));
    EXPECT_EQ(stdfs::read_symlink(nginxConf), "admin/nginx.conf");
    EXPECT_EQ(fileText(admin), withLimit);
    EXPECT_EQ(modeOf(admin), 0640);
    EXPECT_EQ(fileText(globals), before);
    EXPECT_TRUE(nginx::test().check());

    // The ordinary save through the link takes the line over in the linked file.
    r = save({{"client_max_body_size", "64m"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(stdfs::is_symlink(nginxConf));
    EXPECT_THAT(fileText(admin), HasSubstr("# client_max_body_size 10m;"));
    EXPECT_EQ(modeOf(admin), 0640);
    shell("rm /etc/nginx/nginx.conf && rm -r /etc/nginx/admin");
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, conf, 0644));
}

TEST_F(WebConfig, RefusesValuesThatBreakOutBeforeAnythingChanges) {
    ASSERT_EQ(save({{"server_tokens", "off"}}).status, 200);
    const auto before = hostState({"/etc/nginx"});
    for (const Json& body :
         {Json{{"client_max_body_size", "1m;\ninclude /etc/shadow"}}, Json{{"gzip", "on; }"}},
          Json{{"server_tokens", "off\""}}, Json{{"gzip", 1}}}) {
        HttpResponse r = save(body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.json()["message"], "Invalid request body");
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    EXPECT_EQ(hostState({"/etc/nginx"}), before);

    // A failed reload keeps the new file and says so.
    injectSystemctlFailure("reload nginx");
    HttpResponse r = save({{"server_tokens", "on"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Failed to reload webserver");
    EXPECT_EQ(fileText(globals), header + "server_tokens on;\n");
}

}  // namespace
}  // namespace tamrel::test

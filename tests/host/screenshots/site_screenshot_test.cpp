// The site previews through the running agent with Debian's chromium and ImageMagick: a site of
// the sandbox's nginx, reached by a name in the sandbox's /etc/hosts, is shot by the browser
// running as its own account and shrunk to a 640x360 JPEG; the cache, the refresh in the
// background, and a browser that hangs.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* cacheDir = "/var/cache/veltrax/screenshots";
constexpr const char* calls = "/tmp/shot-calls";
constexpr const char* gate = "/tmp/shot-gate";
constexpr const char* hangPids = "/tmp/hang-pids";

// The browser the agent finds: Debian's, behind a wrapper that records who runs it and for
// which URL, and that waits while the gate file exists. Debian's own /usr/bin/chromium is
// covered, so that removing the wrapper leaves the host without a browser.
constexpr const char* recordingBrowser = R"(#!/bin/sh
echo "$(id -un) $*" >>/tmp/shot-calls
while [ -e /tmp/shot-gate ]; do sleep 0.1; done
exec /opt/chromium-launcher "$@"
)";

// A browser that never finishes and leaves a child behind in its process group.
constexpr const char* hangingBrowser = R"(#!/bin/sh
sleep 1000 &
echo $! >>/tmp/hang-pids
echo $$ >>/tmp/hang-pids
wait
)";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void placeBrowser(const char* script) {
    shell(std::string("cat >/opt/shotbin/chromium <<'X'\n") + script +
          "X\nchmod 755 /opt/shotbin/chromium");
}

void removeBrowser() {
    shell("rm -f /opt/shotbin/chromium");
}

// "JPEG 640x360", as ImageMagick reads the file.
std::string pictureKind(const std::string& path) {
    return runShell("identify -format '%m %wx%h' '" + path + "'").output;
}

std::string cacheFile(const std::string& name) {
    return std::string(cacheDir) + "/" + name;
}

// The cache file names of alice's two domains' start pages.
const std::string aliceFile = cacheFile("alice_616c6963652e74657374.jpg");
const std::string shopFile = cacheFile("alice_73686f702e616c6963652e74657374.jpg");

class SiteScreenshot : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Debian's converter, not a stand-in, must do the work.
        ASSERT_EQ(runShell("test -x /usr/bin/convert && test -x /usr/bin/chromium").status, 0);
        setUpWebGlobals();
        shell(R"(set -e
echo '127.0.0.1 alice.test shop.alice.test' >>/etc/hosts
mkdir -p /opt/shotbin /opt/shop
cp /usr/bin/chromium /opt/chromium-launcher
: >/opt/chromium-hidden
echo '<html><body style="background:#0000ff"><h1>Shop</h1></body></html>' >/opt/shop/index.html
cat >/etc/nginx/sites-enabled/zz-shop.conf <<'X'
server { listen 80; server_name shop.alice.test; root /opt/shop; }
X
: >/tmp/shot-calls && chmod 666 /tmp/shot-calls
systemctl start nginx && systemctl start php8.2-fpm)");
        ASSERT_EQ(::mount("/opt/chromium-hidden", "/usr/bin/chromium", nullptr, MS_BIND, nullptr),
                  0);
        startAgent({.env = {{"PATH", "/opt/shotbin:" + std::string(::getenv("PATH"))}}});
        HttpClient creator(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        HttpResponse r = creator.post("/api/v1/sites", siteBody("alice", "alice.test"));
        ASSERT_EQ(r.status, 201) << r.body;
        waitForSite("alice.test");
        placeBrowser(recordingBrowser);
    }

    static HttpResponse shot(const std::string& query, std::vector<std::string> headers = {}) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(200));
        return c.send(
            {.path = "/api/v1/sites/alice/screenshot?" + query, .headers = std::move(headers)});
    }
};

TEST_F(SiteScreenshot, PreviewIsASmallJpegTakenByTheBrowsersOwnAccount) {
    HttpResponse r = shot("domain=alice.test");
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.body, readFile(aliceFile));
    EXPECT_EQ(pictureKind(aliceFile), "JPEG 640x360");
    ASSERT_TRUE(agent->waitForLog("screenshot taken"));

    // The site has no valid certificate: HTTPS fails, the picture comes from the plain-HTTP run.
    // Both runs were made by the browser account, never by root or the customer.
    std::string made = readFile(calls);
    EXPECT_THAT(made, HasSubstr("_tamrel-shot --headless"));
    EXPECT_THAT(made, HasSubstr(" https://alice.test\n"));
    EXPECT_THAT(made, HasSubstr(" http://alice.test\n"));
    EXPECT_THAT(made, Not(HasSubstr("root ")));
    EXPECT_THAT(made, Not(HasSubstr("alice --headless")));
}

TEST_F(SiteScreenshot, TwoDomainsOfOneCustomerKeepTwoPreviews) {
    ASSERT_EQ(shot("domain=alice.test").status, 200);
    HttpResponse r = shot("domain=shop.alice.test&path=/");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(pictureKind(shopFile), "JPEG 640x360");
    EXPECT_NE(readFile(shopFile), readFile(aliceFile));
    // The blue shop page, not the site's white welcome page.
    EXPECT_EQ(runShell("convert '" + shopFile + "' -format '%[fx:mean.b>0.8 && mean.r<0.2]' info:")
                  .output,
              "1");
}

TEST_F(SiteScreenshot, FreshPictureIsServedAsAFileWithoutABrowser) {
    ASSERT_EQ(shot("domain=alice.test").status, 200);
    const std::string cached = readFile(aliceFile);
    removeBrowser();
    const size_t before = readFile(calls).size();

    HttpResponse r = shot("domain=alice.test&path=/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, cached);
    r = shot("domain=alice.test", {"Range: bytes=0-1"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "\xff\xd8");
    r = shot("domain=alice.test", {"If-Modified-Since: " + r.header("last-modified")});
    EXPECT_EQ(r.status, 304);
    EXPECT_EQ(readFile(calls).size(), before);

    r = shot("domain=alice.test&refresh=1");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(), (Json{{"data", nullptr},
                              {"error", "chromium not installed"},
                              {"message", "Chromium ist nicht installiert"}}));
    // A page not in the cache needs the browser.
    r = shot("domain=alice.test&path=/never");
    EXPECT_EQ(r.status, 503);
    placeBrowser(recordingBrowser);
}

TEST_F(SiteScreenshot, FailedConversionLeavesTheBrowsersPngUnderTheJpegName) {
    shell("printf '#!/bin/sh\\nexit 1\\n' >/opt/shotbin/convert && chmod 755 /opt/shotbin/convert");
    HttpResponse r = shot("domain=alice.test&path=/png");
    shell("rm /opt/shotbin/convert");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string file = cacheFile("alice_616c6963652e74657374_2f706e67.jpg");
    EXPECT_EQ(r.body, readFile(file));
    EXPECT_EQ(pictureKind(file), "PNG 1280x720");
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
}

TEST_F(SiteScreenshot, RequestsThatWouldLeaveTheSiteAreRefused) {
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/api/v1/sites/alice/screenshot", "domain query parameter required"},
             {"/api/v1/sites/alice/screenshot?domain=", "domain query parameter required"},
             {"/api/v1/sites/alice/screenshot?domain=127.0.0.1:50000", "invalid_domain"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=:50000/", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=@127.0.0.1/", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=/a%20b", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=/a%5Cb", "invalid_path"},
             {"/api/v1/sites/Alice/screenshot?domain=alice.test", "invalid_username"},
             {"/api/v1/sites/web.1/screenshot?domain=alice.test", "invalid_username"},
         }) {
        HttpResponse r = client->get(c.path);
        EXPECT_EQ(r.status, 400) << c.path;
        EXPECT_EQ(r.json()["error"], c.error) << c.path;
        EXPECT_EQ(r.json()["data"], nullptr) << c.path;
    }
    EXPECT_EQ(client->get("/api/v1/sites/alice/screenshot?domain=a_b.test").json()["message"],
              "Ungültige Domain");
}

TEST_F(SiteScreenshot, RefreshAnswersAtOnceAndShootsOnlyValidStalePages) {
    for (const Json& body :
         {Json::object(), Json{{"sites", Json::array()}}, Json{{"sites", "alice"}}}) {
        HttpResponse r = client->post("/api/v1/screenshots/refresh", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(),
                  (Json{{"data", nullptr}, {"error", "sites required"}, {"message", ""}}));
    }

    ASSERT_EQ(shot("domain=alice.test").status, 200);
    struct ::stat before {};
    ASSERT_EQ(::stat(aliceFile.c_str(), &before), 0);
    const size_t callsBefore = readFile(calls).size();
    Json sites = Json::array({
        {{"username", "alice"}, {"domain", "alice.test"}},  // fresh: skipped
        {{"username", "al/ice"}, {"domain", "alice.test"}, {"wp_path", "/a"}},
        {{"username", "alice"}, {"domain", "127.0.0.1:50000"}},
        {{"username", "alice"}, {"domain", "alice.test"}, {"wp_path", "@127.0.0.1:50000/"}},
        {{"username", "alice"}, {"domain", "alice.test"}, {"wp_path", "/fresh-one"}},
    });

    // The browser waits at the gate: an answer that came meanwhile did not wait for the shots.
    shell(std::string(": >") + gate);
    HttpClient quick(agent->baseUrl(), agent->token(), std::chrono::seconds(20));
    HttpResponse r = quick.post("/api/v1/screenshots/refresh", {{"sites", sites}});
    shell(std::string("rm ") + gate);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"data", {{"queued", 5}}},
                              {"error", nullptr},
                              {"message", "5 screenshots queued for refresh"}}));

    auto taken = agent->waitForLog("background screenshot taken", std::chrono::seconds(180));
    ASSERT_TRUE(taken) << agent->output();
    EXPECT_EQ((*taken)["domain"], "alice.test");
    EXPECT_EQ(pictureKind(cacheFile("alice_616c6963652e74657374_2f66726573682d6f6e65.jpg")),
              "JPEG 640x360");
    // Only the valid stale page went to the browser; the fresh picture was left alone.
    std::string made = readFile(calls).substr(callsBefore);
    EXPECT_THAT(made, HasSubstr("https://alice.test/fresh-one"));
    EXPECT_THAT(made, Not(HasSubstr("50000")));
    EXPECT_THAT(made, Not(HasSubstr("alice.test/a\n")));
    EXPECT_THAT(made, Not(HasSubstr("alice.test\n")));
    struct ::stat after {};
    ASSERT_EQ(::stat(aliceFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    removeBrowser();
    r = client->post("/api/v1/screenshots/refresh", {{"sites", sites}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(),
              (Json{{"data", nullptr}, {"error", "chromium not installed"}, {"message", ""}}));
    placeBrowser(recordingBrowser);
}

// Whether the process is gone (or a zombie only waiting for its parent).
bool ended(const std::string& pid) {
    std::string stat = readFile("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0;
}

TEST_F(SiteScreenshot, HangingBrowserIsKilledWithItsProcessGroupOnBothRuns) {
    placeBrowser(hangingBrowser);
    HttpResponse r = shot("domain=alice.test&refresh=1");
    placeBrowser(recordingBrowser);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"data", nullptr},
                              {"error", "screenshot failed"},
                              {"message", "Screenshot konnte nicht erstellt werden"}}));
    auto failed = agent->waitForLog("screenshot failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], "chromium timed out after 25s");
    EXPECT_EQ((*failed)["first_error"], "chromium timed out after 25s");

    std::istringstream pids(readFile(hangPids));
    int count = 0;
    for (std::string pid; pids >> pid; ++count) EXPECT_TRUE(ended(pid)) << pid;
    EXPECT_EQ(count, 4);  // the browser and its child, on each of the two runs
}

}  // namespace
}  // namespace tamrel::test
